// The receive log's file calls on POSIX systems: O_APPEND and O_NONBLOCK, a
// take-back of a torn write into a regular file, whole records into a pipe.
#include "receive/receivelog.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace receive {
namespace {

// Keeps SIGPIPE (a pipe whose reader went away) and SIGXFSZ (a write past the
// file-size limit) from ending the program while the log is written: both are
// blocked on this thread, and one raised meanwhile is taken off again, so the
// write just fails. The process's own handling of them is left as it was.
class QuietWriteSignals {
public:
    QuietWriteSignals() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGPIPE);
        sigaddset(&set_, SIGXFSZ);
        pthread_sigmask(SIG_BLOCK, &set_, &old_);
    }
    ~QuietWriteSignals() {
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        for (int signo : {SIGPIPE, SIGXFSZ}) {
            if (sigismember(&pending, signo) && !sigismember(&old_, signo)) {
                sigset_t one;
                sigemptyset(&one);
                sigaddset(&one, signo);
                const timespec now{};
                sigtimedwait(&one, nullptr, &now);
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    QuietWriteSignals(const QuietWriteSignals&) = delete;
    QuietWriteSignals& operator=(const QuietWriteSignals&) = delete;

private:
    sigset_t set_;
    sigset_t old_;
};

ssize_t WriteOnce(int fd, const char* p, qsizetype n) {
    ssize_t w;
    do
        w = ::write(fd, p, static_cast<size_t>(n));
    while (w < 0 && errno == EINTR);
    return w;
}

// A regular file: everything in one write at the end of the file. A write
// cut short keeps the records it holds whole and takes the torn one back to
// where it began: the file position after an appending write is the end of
// what this write put there, whatever others appended before. If another
// program has appended after it meanwhile, the torn part stays rather than
// cutting the other program's bytes.
void AppendToFile(int fd, QByteArrayView records, const std::vector<qsizetype>& ends) {
    const ssize_t n = WriteOnce(fd, records.data(), records.size());
    if (n == records.size() || n <= 0)
        return;
    qsizetype whole = 0;
    for (qsizetype end : ends) {
        if (end > n)
            break;
        whole = end;
    }
    const off_t after = ::lseek(fd, 0, SEEK_CUR);
    struct stat st {};
    // A take-back that fails leaves nothing more to do: the record is lost either way.
    if (after >= 0 && ::fstat(fd, &st) == 0 && st.st_size == after) {
        [[maybe_unused]] const int cut = ::ftruncate(fd, after - (n - whole));
    }
}

// Takes the first n bytes off the backlog.
void Drop(PipeBacklog& b, qsizetype n) {
    b.bytes.remove(0, n);
    const auto done = std::upper_bound(b.ends.begin(), b.ends.end(), n) - b.ends.begin();
    b.ends.erase(b.ends.begin(), b.ends.begin() + done);
    for (qsizetype& end : b.ends)
        end -= n;
}

// Adds the records of records from the one ending at ends[i] on, whole, while
// the backlog stays within its bound; from is where record i begins. A record
// that does not fit is lost, and so is every later one of this slice, so
// that what arrives keeps its order without gaps filled later.
void Owe(PipeBacklog& b, QByteArrayView records, const std::vector<qsizetype>& ends, std::size_t i,
         qsizetype from) {
    for (; i < ends.size(); ++i) {
        if (b.bytes.size() + (ends[i] - from) > PipeBacklog::kBound)
            return;
        b.bytes.append(records.sliced(from, ends[i] - from));
        b.ends.push_back(b.bytes.size());
        from = ends[i];
    }
}

// A pipe cannot take bytes back, and a write to a full one takes part or
// nothing. What it does not take is owed: the rest of a record begun is kept
// and written first next time, before any later record, and the records after
// it wait whole in the backlog. The reader gone (EPIPE), everything owed is
// dropped: a later reader must not get the end of a record it never began.
void AppendToPipe(int fd, QByteArrayView records, const std::vector<qsizetype>& ends,
                  PipeBacklog& b) {
    if (!b.bytes.isEmpty()) {
        const ssize_t n = WriteOnce(fd, b.bytes.constData(), b.bytes.size());
        if (n < 0 && errno == EPIPE) {
            b.Clear();
            return;
        }
        Drop(b, std::max<qsizetype>(0, n));
        if (!b.bytes.isEmpty()) {
            Owe(b, records, ends, 0, 0);
            return;
        }
    }
    if (records.isEmpty())
        return;
    const ssize_t n = WriteOnce(fd, records.data(), records.size());
    if (n < 0 && errno == EPIPE)
        return;
    const qsizetype written = std::max<qsizetype>(0, n);
    if (written == records.size())
        return;
    // The first record not wholly written: its rest is owed whatever the bound.
    const std::size_t i = static_cast<std::size_t>(
        std::upper_bound(ends.begin(), ends.end(), written) - ends.begin());
    qsizetype from = written;
    const qsizetype begin = i == 0 ? 0 : ends[i - 1];
    if (written > begin) {
        b.bytes.append(records.sliced(written, ends[i] - written));
        b.ends.push_back(b.bytes.size());
        from = ends[i];
        Owe(b, records, ends, i + 1, from);
    } else {
        Owe(b, records, ends, i, begin);
    }
}

} // namespace

void AppendRecords(const char* path, QByteArrayView records, const std::vector<qsizetype>& ends,
                   PipeBacklog& backlog) {
    if (ends.empty() && backlog.bytes.isEmpty())
        return;
    const QuietWriteSignals quiet;
    // O_APPEND puts the write at the end of the file as it is then, also when
    // another program writes to it meanwhile. O_NONBLOCK makes a FIFO without
    // a reader fail at once and a full pipe refuse instead of waiting; it
    // changes nothing for a regular file. A symbolic link is followed.
    const int fd =
        ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == ENXIO)
            backlog.Clear(); // a FIFO whose reader has gone
        return;
    }
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0;
    if (known && S_ISFIFO(st.st_mode)) {
        if (backlog.device != static_cast<std::uint64_t>(st.st_dev) ||
            backlog.inode != static_cast<std::uint64_t>(st.st_ino)) {
            backlog.Clear(); // owed to another pipe
            backlog.device = static_cast<std::uint64_t>(st.st_dev);
            backlog.inode = static_cast<std::uint64_t>(st.st_ino);
        }
        AppendToPipe(fd, records, ends, backlog);
    } else {
        backlog.Clear(); // what a pipe was owed is not for a file
        if (known && S_ISREG(st.st_mode))
            AppendToFile(fd, records, ends);
        else if (!records.isEmpty())
            (void)WriteOnce(fd, records.data(), records.size());
    }
    ::close(fd);
}

} // namespace receive
