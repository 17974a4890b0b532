#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <vector>

// The receive log "receive.txt": one record per shown datagram, the datagram's
// own bytes, never transcoded.
namespace receive {

inline constexpr char kReceiveLogName[] = "receive.txt";

// One record: the time stamp (which ends in a tab), the address, a tab, the
// port, a tab, the text, CR LF.
// Example: ("2026/12/21 08:05:09\t", "10.0.0.5", 5000, "x") gives
// "2026/12/21 08:05:09\t10.0.0.5\t5000\tx\r\n".
QByteArray FormatRecord(QByteArrayView timeStamp, QByteArrayView address, int port,
                        QByteArrayView text);

// What a pipe has not taken yet: the unwritten rest of the record that a
// short write began, then whole records, oldest first. A record begun is
// always finished before any later one; whole records are lost only where
// they would make the backlog longer than kBound. The writer learns that the
// reader has gone only from an open (ENXIO) or a write (EPIPE) that finds no
// reader, and then drops it all; a reader that opens the FIFO after one left
// and before that open or write would get the rest of the record the other
// one began.
struct PipeBacklog {
    static constexpr qsizetype kBound = 256 * 1024;
    QByteArray bytes;
    std::vector<qsizetype> ends; // where each record in bytes ends
    // The pipe has the beginning of the first record in bytes: its reader is
    // inside that record until the rest comes.
    bool torn = false;
    // The pipe it is owed to (device and inode); another pipe, a file or no
    // reader drops it.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    void Clear() {
        bytes.clear();
        ends.clear();
        torn = false;
    }
};

// Appends whole records to the file at path with one open, one write and one
// close; ends[i] is where record i ends in records. The open and the write
// never block. A FIFO without a reader, a directory, a device or a file that
// cannot take them loses the records. A record cut short on a regular file (a
// full disk, a file-size limit) is taken back to where it began. A pipe that
// takes only part gets the rest later from backlog, which is written first
// (see PipeBacklog). SIGPIPE and SIGXFSZ end nothing: the first call makes
// the process ignore them where their action was still the default one to
// end it, so the write just fails. Nothing is reported.
void AppendRecords(const char* path, QByteArrayView records, const std::vector<qsizetype>& ends,
                   PipeBacklog& backlog);

// Gives the rest of the record that backlog's pipe has only the beginning of,
// waiting up to waitMs for the pipe to take it (it must still be the pipe at
// path, and have a reader), then clears backlog: the whole records still owed
// are lost. Nothing is created or written when no record is torn.
void FinishTornRecord(const char* path, PipeBacklog& backlog, int waitMs);

// The records of one slice of deliveries, written together by Flush.
//   ReceiveLogBuffer log;
//   log.Add(stamp, "10.0.0.5", 5000, "x"); ...; log.Flush(); // one open, write, close
//   while (log.Owed()) log.Flush();  // now and then: a pipe that can take more gets it
//   log.Finish();                   // the log stops here: no reader is left inside a record
//   log.Discard();                  // the same, dropping what has not begun
class ReceiveLogBuffer {
public:
    // How long Finish waits at most for a pipe to take the rest of a record.
    static constexpr int kFinishWaitMs = 150;

    void Add(QByteArrayView timeStamp, QByteArrayView address, int port, QByteArrayView text);
    // Appends what was added to "receive.txt" in the current directory, after
    // what a pipe still owes from earlier slices, then forgets it; does
    // nothing when there is neither.
    void Flush();
    // Flushes, then finishes a record that a pipe has only begun (waiting up
    // to waitMs for it to take the rest) and drops whatever else is owed, so
    // that the log stops at a record's end. Touches nothing when nothing was
    // added and nothing is owed.
    void Finish(int waitMs = kFinishWaitMs);
    // Drops what was added and the whole records a pipe is owed; only a
    // record it has begun is finished, as Finish does.
    void Discard(int waitMs = kFinishWaitMs);
    bool Empty() const { return ends_.empty(); }
    // Bytes a pipe has not taken yet.
    qsizetype Owed() const { return backlog_.bytes.size(); }
    // Whether the pipe has only the beginning of a record.
    bool OwesTornRecord() const { return backlog_.torn; }

private:
    QByteArray records_;
    std::vector<qsizetype> ends_;
    PipeBacklog backlog_;
};

// Appends one record to "receive.txt" in the current directory, as Flush does
// (with one backlog of this thread's for a pipe).
void WriteReceiveLog(QByteArrayView timeStamp, QByteArrayView address, int port,
                     QByteArrayView text);

} // namespace receive
