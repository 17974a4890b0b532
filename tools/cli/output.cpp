#include "output.h"

#include "signals.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

Output::~Output() {
    if (ownFd_)
        ::close(fd_);
}

QString Output::Name() const {
    return path_.isEmpty() ? QStringLiteral("standard output") : path_;
}

bool Output::Open(const QString& path) {
    path_ = path;
    if (path.isEmpty()) {
        // By its descriptor, past stdio's buffer, which a pipe would get only
        // when it is full.
        fd_ = STDOUT_FILENO;
        ownFd_ = false;
    } else {
        fd_ =
            ::open(path.toLocal8Bit().constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ < 0) {
            error_ = path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        ownFd_ = true;
    }
    struct stat st {};
    pipeLike_ = ::fstat(fd_, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
    return true;
}

Output::Result Output::Flush() {
    const char* data = pending_.constData();
    std::size_t left = static_cast<std::size_t>(pending_.size());
    const int signalFd = signals_ ? signals_->Descriptor() : -1;
    // A signal that does not end the program (a hang-up that reopens) keeps
    // the signal pipe readable until the event loop takes it; meanwhile the
    // output alone is waited for, looking again now and then whether an end
    // signal has come (its handler may have run on another thread).
    bool otherSignal = false;
    constexpr int kLookAgainMs = 100;
    constexpr short kOutputReady = POLLOUT | POLLERR | POLLHUP | POLLNVAL;
    Result result = Result::Written;
    while (left > 0) {
        const bool ending = signals_ && signals_->Ending();
        // Until the output takes more or an end signal comes; once one has
        // come, no wait at all: what it does not take now is cut.
        pollfd p[2] = {{fd_, POLLOUT, 0}, {signalFd, POLLIN, 0}};
        const bool withSignals = signalFd >= 0 && !ending && !otherSignal;
        const int timeout = ending ? 0 : otherSignal ? kLookAgainMs : -1;
        const int ready = ::poll(p, withSignals ? 2 : 1, timeout);
        if (ending && (ready <= 0 || !(p[0].revents & kOutputReady))) {
            result = Result::Cut;
            break;
        }
        if (ready <= 0 || !(p[0].revents & kOutputReady)) {
            // Interrupted, timed out, or only the signal pipe: the loop's
            // top looks whether the program is to end.
            if (ready > 0 && (p[1].revents & POLLIN))
                otherSignal = true;
            continue;
        }
        // Into a pipe, at most what it takes without blocking once it said
        // it has room.
        const std::size_t piece = pipeLike_ ? std::min<std::size_t>(left, PIPE_BUF) : left;
        const ssize_t n = ::write(fd_, data, piece);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue; // the loop's top decides: on, or cut
            if (errno == EPIPE && path_.isEmpty()) {
                result = Result::Closed;
            } else {
                error_ =
                    Name() + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
                result = Result::Failed;
            }
            break;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    pending_.clear();
    return result;
}

bool Output::Reopen() {
    if (path_.isEmpty())
        return true;
    if (ownFd_)
        ::close(fd_);
    ownFd_ = false;
    fd_ = -1;
    return Open(path_);
}

} // namespace cli
