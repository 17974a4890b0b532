#pragma once

#include <QJsonValue>
#include <QString>

// The UECS 1.00-E10 messages decoded for the programs that tolvane-cli feeds.
namespace uecs {

// The message in text as a JSON object, or null when text is not a well-formed
// UECS message of a known kind. "kind" names the message: DATA, NODE, CCMNUM
// (a CCM scan's reply), SERVER, NODESCAN, CCMSCAN or SEARCH; "ver" is the
// UECS element's ver attribute. Attributes that are whole numbers become JSON
// numbers, other texts stay strings, a missing attribute or element is null.
// Parsed with QXmlStreamReader; a document type declaration gives null.
// Example: <?xml version="1.0"?><UECS ver="1.00-E10"><DATA type="InAirTemp"
// room="1" region="1" order="1" priority="29">23.0</DATA><IP>192.0.2.2</IP></UECS>
// gives {"kind":"DATA","ver":"1.00-E10","type":"InAirTemp","room":1,"region":1,
// "order":1,"priority":29,"value":"23.0","ip":"192.0.2.2"}.
QJsonValue DecodeUecs(const QString& text);

} // namespace uecs
