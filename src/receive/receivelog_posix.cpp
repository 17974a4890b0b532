// The receive log's file calls on POSIX systems: O_APPEND and O_NONBLOCK, a
// take-back of a torn write into a regular file, whole records into a pipe.
#include "receive/receivelog.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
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
    if (after >= 0 && ::fstat(fd, &st) == 0 && st.st_size == after &&
        ::ftruncate(fd, after - (n - whole)) != 0)
        return;
}

// Bytes a pipe can surely take now without cutting a write: its size less
// the pages that what is in it may occupy.
qsizetype PipeRoom(int fd) {
    const int size = ::fcntl(fd, F_GETPIPE_SZ);
    int queued = 0;
    if (size <= 0 || ::ioctl(fd, FIONREAD, &queued) != 0)
        return 0;
    const long page = ::sysconf(_SC_PAGESIZE);
    const long used = (queued + page - 1) / page + 1;
    return std::max<qsizetype>(0, size - used * page);
}

// A pipe cannot take bytes back, so records go in writes that are whole or
// nothing: runs of records up to PIPE_BUF bytes (such writes are atomic), and
// a longer record alone, only when the pipe has room for it. What does not fit
// is lost.
void AppendToPipe(int fd, QByteArrayView records, const std::vector<qsizetype>& ends) {
    qsizetype from = 0;
    std::size_t i = 0;
    while (i < ends.size()) {
        qsizetype to = ends[i++];
        if (to - from <= PIPE_BUF) {
            while (i < ends.size() && ends[i] - from <= PIPE_BUF)
                to = ends[i++];
        } else if (PipeRoom(fd) < to - from) {
            from = to;
            continue;
        }
        if (WriteOnce(fd, records.data() + from, to - from) < 0 && errno == EPIPE)
            return; // the reader has gone
        from = to;
    }
}

} // namespace

void AppendRecords(const char* path, QByteArrayView records, const std::vector<qsizetype>& ends) {
    if (ends.empty())
        return;
    const QuietWriteSignals quiet;
    // O_APPEND puts the write at the end of the file as it is then, also when
    // another program writes to it meanwhile. O_NONBLOCK makes a FIFO without
    // a reader fail at once and a full pipe refuse instead of waiting; it
    // changes nothing for a regular file. A symbolic link is followed.
    const int fd =
        ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0)
        return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        AppendToFile(fd, records, ends);
    else if (S_ISFIFO(st.st_mode))
        AppendToPipe(fd, records, ends);
    else
        (void)WriteOnce(fd, records.data(), records.size());
    ::close(fd);
}

} // namespace receive
