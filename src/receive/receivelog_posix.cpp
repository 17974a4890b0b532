// The receive log's file calls on POSIX systems: O_APPEND and O_NONBLOCK, a
// take-back of a torn write into a regular file, whole records into a pipe.
// A slice into a regular file costs one open, one write and one close: what
// the file is (a regular file, a FIFO, a device) matters only when a write
// takes less than it was given, and is asked only then, or while a pipe is
// owed the rest of earlier slices.
#include "receive/receivelog.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace receive {
namespace {

// SIGPIPE (a pipe whose reader went away) and SIGXFSZ (a write past the
// file-size limit) end the program by default. The log's writes must only
// fail, so the first one sets both to be ignored, once for the process; an
// action the program chose itself (ignored already, or a handler of its own)
// stays as it is.
void QuietWriteSignals() {
    static const bool once = [] {
        for (const int signo : {SIGPIPE, SIGXFSZ}) {
            struct sigaction old {};
            if (::sigaction(signo, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) != 0 ||
                old.sa_handler != SIG_DFL)
                continue;
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            sigemptyset(&ignore.sa_mask);
            ::sigaction(signo, &ignore, nullptr);
        }
        return true;
    }();
    (void)once;
}

ssize_t WriteOnce(int fd, const char* p, qsizetype n) {
    ssize_t w;
    do
        w = ::write(fd, p, static_cast<size_t>(n));
    while (w < 0 && errno == EINTR);
    return w;
}

bool WouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}

bool SamePipe(const PipeBacklog& b, const struct stat& st) {
    return S_ISFIFO(st.st_mode) && b.device == static_cast<std::uint64_t>(st.st_dev) &&
           b.inode == static_cast<std::uint64_t>(st.st_ino);
}

// A regular file that took only the first n bytes of records (0 < n): the
// records it holds stay whole and the torn one is taken back to where it
// began. The file position after an appending write is the end of what this
// write put there, whatever others appended before; st is the file as it was
// after the write. If another program has appended after it meanwhile, the
// torn part stays rather than cutting the other program's bytes.
void TakeBack(int fd, const struct stat& st, qsizetype n, const std::vector<qsizetype>& ends) {
    qsizetype whole = 0;
    for (qsizetype end : ends) {
        if (end > n)
            break;
        whole = end;
    }
    if (whole == n)
        return;
    const off_t after = ::lseek(fd, 0, SEEK_CUR);
    // A take-back that fails leaves nothing more to do: the record is lost either way.
    if (after >= 0 && st.st_size == after) {
        [[maybe_unused]] const int cut = ::ftruncate(fd, after - (n - whole));
    }
}

// Takes the first n bytes off the backlog. Ending inside a record, they
// leave the pipe's reader inside it.
void Drop(PipeBacklog& b, qsizetype n) {
    if (n <= 0)
        return;
    const auto done = std::upper_bound(b.ends.begin(), b.ends.end(), n) - b.ends.begin();
    b.torn = !(done > 0 && b.ends[static_cast<std::size_t>(done - 1)] == n);
    b.bytes.remove(0, n);
    b.ends.erase(b.ends.begin(), b.ends.begin() + done);
    for (qsizetype& end : b.ends)
        end -= n;
    if (b.bytes.isEmpty())
        b.torn = false;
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

// A pipe with nothing owed took the first written bytes of records (less
// than all): the rest of a record begun is owed whatever the bound, the
// records after it whole.
void OweRest(PipeBacklog& b, QByteArrayView records, const std::vector<qsizetype>& ends,
             qsizetype written) {
    const std::size_t i = static_cast<std::size_t>(
        std::upper_bound(ends.begin(), ends.end(), written) - ends.begin());
    const qsizetype begin = i == 0 ? 0 : ends[i - 1];
    if (written > begin) {
        b.bytes.append(records.sliced(written, ends[i] - written));
        b.ends.push_back(b.bytes.size());
        b.torn = true;
        Owe(b, records, ends, i + 1, ends[i]);
    } else {
        Owe(b, records, ends, i, begin);
    }
}

// Records, with nothing owed, in one write. Only a write that takes less
// than all asks what fd is: a regular file takes the torn record back, a
// pipe is owed the rest, anything else (a device) loses it.
void WriteRecords(int fd, QByteArrayView records, const std::vector<qsizetype>& ends,
                  PipeBacklog& b) {
    const ssize_t n = WriteOnce(fd, records.data(), records.size());
    if (n == records.size())
        return;
    const int error = n < 0 ? errno : 0;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return;
    if (S_ISREG(st.st_mode)) {
        if (n > 0)
            TakeBack(fd, st, n, ends);
    } else if (S_ISFIFO(st.st_mode) && error != EPIPE) {
        b.device = static_cast<std::uint64_t>(st.st_dev);
        b.inode = static_cast<std::uint64_t>(st.st_ino);
        OweRest(b, records, ends, std::max<qsizetype>(0, n));
    }
}

// A pipe cannot take bytes back, and a write to a full one takes part or
// nothing. What it owes goes first: the rest of a record begun, then the
// whole records that waited; the new records wait behind them, whole, until
// all of that has gone. The reader gone (EPIPE), everything owed is dropped:
// a later reader must not get the end of a record it never began.
void AppendToPipe(int fd, QByteArrayView records, const std::vector<qsizetype>& ends,
                  PipeBacklog& b) {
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
    if (!records.isEmpty())
        WriteRecords(fd, records, ends, b);
}

} // namespace

void AppendRecords(const char* path, QByteArrayView records, const std::vector<qsizetype>& ends,
                   PipeBacklog& backlog) {
    if (ends.empty() && backlog.bytes.isEmpty())
        return;
    QuietWriteSignals();
    // O_APPEND puts the write at the end of the file as it is then, also when
    // another program writes to it meanwhile. O_NONBLOCK makes a FIFO without
    // a reader fail at once and a full pipe refuse instead of waiting; it
    // changes nothing for a regular file. A symbolic link is followed. What
    // only a pipe is owed never creates a file.
    const int create = ends.empty() ? 0 : O_CREAT;
    const int fd =
        ::open(path, O_WRONLY | create | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == ENXIO || errno == ENOENT)
            backlog.Clear(); // a FIFO whose reader has gone, or the FIFO itself
        return;
    }
    if (!backlog.bytes.isEmpty()) {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && SamePipe(backlog, st)) {
            AppendToPipe(fd, records, ends, backlog);
            ::close(fd);
            return;
        }
        backlog.Clear(); // owed to another pipe; nothing of it is for a file
    }
    if (!records.isEmpty())
        WriteRecords(fd, records, ends, backlog);
    ::close(fd);
}

void FinishTornRecord(const char* path, PipeBacklog& backlog, int waitMs) {
    if (!backlog.torn || backlog.ends.empty()) {
        backlog.Clear();
        return;
    }
    QuietWriteSignals();
    // Never created: only the pipe that has the record's beginning gets its end.
    const int fd = ::open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && SamePipe(backlog, st)) {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
        const qsizetype rest = backlog.ends.front();
        qsizetype done = 0;
        while (done < rest) {
            const ssize_t n = WriteOnce(fd, backlog.bytes.constData() + done, rest - done);
            if (n > 0) {
                done += n;
                continue;
            }
            if (n < 0 && !WouldBlock(errno))
                break; // EPIPE: the reader has gone, and with it the record's beginning
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                break;
            // Writable once the pipe has a free page; a reader gone shows as an error.
            pollfd wait{fd, POLLOUT, 0};
            if (::poll(&wait, 1, static_cast<int>(left)) < 0 && errno != EINTR)
                break;
        }
    }
    if (fd >= 0)
        ::close(fd);
    backlog.Clear();
}

} // namespace receive
