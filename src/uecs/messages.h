#pragma once

#include <QByteArray>
#include <QByteArrayView>

// The UECS 1.00-E10 messages the program sends, byte for byte. Inserted fields
// go in unchanged: nothing is escaped or checked.
namespace uecs {

// Example: BuildDataMessage("127.0.0.1") gives the 145-byte
// <?xml version="1.0"?><UECS ver="1.00-E10"><DATA type="InAirTemp" room="0" region="0" order="0"
// priority="30">20.0</DATA><IP>127.0.0.1</IP></UECS>
QByteArray BuildDataMessage(QByteArrayView address);

// <?xml version="1.0"?><UECS ver="1.00-E10"><NODESCAN/></UECS> (60 bytes).
QByteArray BuildNodeScanMessage();

// Page 0 gives <?xml version="1.0"?><UECS ver="1.00-E10"><CCMSCAN/></UECS> (59 bytes);
// page 1 gives ...<CCMSCAN page="1"/></UECS> (68 bytes).
QByteArray BuildCCMScanMessage(int page);

// "Time" gives ...<SEARCH type="Time" room="0" region="0" order="0"/></UECS> (100 bytes).
QByteArray BuildSearchMessage(QByteArrayView ccmType);

} // namespace uecs
