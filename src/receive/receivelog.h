#pragma once

#include <QByteArray>
#include <QByteArrayView>

// The receive log "receive.txt": one record per shown datagram, the datagram's
// own bytes, never transcoded.
namespace receive {

inline constexpr char kReceiveLogName[] = "receive.txt";

// One record: the time stamp (which ends in a tab), the address, a tab, the
// port, a tab, the text, CR LF.
// Example: ("2026/12/21 08:05:09\t", "10.0.0.5", 16520, "x") gives
// "2026/12/21 08:05:09\t10.0.0.5\t16520\tx\r\n".
QByteArray FormatRecord(QByteArrayView timeStamp, QByteArrayView address, int port,
                        QByteArrayView text);

// Appends one record to "receive.txt" in the current directory: opened for
// appending (created when missing), written, closed. A file that cannot be
// opened or written loses this record; nothing is reported.
void WriteReceiveLog(QByteArrayView timeStamp, QByteArrayView address, int port,
                     QByteArrayView text);

} // namespace receive
