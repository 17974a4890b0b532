#pragma once

#include <QByteArrayView>
#include <QJsonValue>
#include <QString>

// The UECS 1.00-E10 messages decoded for the programs that tolvane-cli feeds.
namespace uecs {

// The message in text as JSON, or null when text is not a well-formed UECS
// message holding an element of a known kind. Parsed with QXmlStreamReader; a
// document type declaration gives null.
//
// Every element of the body is decoded, in order: DATA, NODE, CCMNUM (a CCM
// scan's reply), SERVER, NODESCAN, CCMSCAN and SEARCH each give an object
// whose "kind" is the element's name and whose "ver" is the UECS element's ver
// attribute. A body with one such element gives that object; a body with
// several (two DATA, say) gives an array of them in the body's order, each
// complete on its own. Other elements of the body are no message of their
// own: the body's IP (the first, wherever it stands) is the "ip" of each DATA,
// and each CCM belongs to the CCMNUM before it (those before the first CCMNUM
// to the first). Elements of no known kind are passed over.
//
// Types follow the text, never its look alone:
// - a whole-number attribute (room, region, order, priority, page, total, No,
//   cast) and CCMNUM's count are JSON numbers only when the text is a plain
//   decimal, an optional '-' and ASCII digits, with |n| <= 2^53; otherwise
//   the text as sent (" 01", "+1", "0x10" stay strings);
// - a DATA's "value" is a JSON number when its text is a plain decimal number
//   (an optional '-', digits, optionally '.' and digits; no exponent) and the
//   text otherwise; "raw" beside it always holds the text as sent;
// - other texts are strings; a missing attribute or element is null.
// An element's text is taken without the XML white space around it (space,
// tab, CR, LF: a message written on several lines), except for "raw".
//
// Example: <?xml version="1.0"?><UECS ver="1.00-E10"><DATA type="InAirTemp"
// room="1" region="1" order="1" priority="29">23.0</DATA><IP>192.0.2.2</IP></UECS>
// gives {"kind":"DATA","ver":"1.00-E10","type":"InAirTemp","room":1,"region":1,
// "order":1,"priority":29,"value":23,"raw":"23.0","ip":"192.0.2.2"}.
QJsonValue DecodeUecs(const QString& text);

// The message in bytes as received, decoded as above. The bytes are read as
// UTF-8 where they begin with a UTF-8 byte order mark or their XML declaration
// names UTF-8 (in any case, "UTF8" too); otherwise, Shift_JIS, CP932,
// Windows-31J, MS932, any other name or no declaration, as CP932 (the devices'
// code page). A byte that does not decode becomes U+FFFD, as on the screen.
// Example: <?xml version="1.0" encoding="UTF-8"?> then the UTF-8 bytes of
// <UECS ver="1.00-E10"><DATA type="温度">1</DATA></UECS> gives the type "温度".
QJsonValue DecodeUecs(QByteArrayView bytes);

} // namespace uecs
