#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <vector>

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

// Appends whole records to the file at path with one open, one write and one
// close; ends[i] is where record i ends in records. The open and the write
// never block: a FIFO without a reader, a full pipe, a directory, a device or
// a file that cannot take them loses the records that do not fit, and a
// record cut short on a regular file (a full disk, a file-size limit) is taken
// back to where it began. SIGPIPE and SIGXFSZ of this write end nothing.
// Nothing is reported.
void AppendRecords(const char* path, QByteArrayView records, const std::vector<qsizetype>& ends);

// The records of one slice of deliveries, written together by Flush.
//   ReceiveLogBuffer log;
//   log.Add(stamp, "10.0.0.5", 16520, "x"); ...; log.Flush(); // one open, write, close
class ReceiveLogBuffer {
public:
    void Add(QByteArrayView timeStamp, QByteArrayView address, int port, QByteArrayView text);
    // Appends what was added to "receive.txt" in the current directory, then
    // forgets it; does nothing when nothing was added.
    void Flush();
    bool Empty() const { return ends_.empty(); }

private:
    QByteArray records_;
    std::vector<qsizetype> ends_;
};

// Appends one record to "receive.txt" in the current directory, as Flush does.
void WriteReceiveLog(QByteArrayView timeStamp, QByteArrayView address, int port,
                     QByteArrayView text);

} // namespace receive
