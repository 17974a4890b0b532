#include "common/signalpipe.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tools {
namespace {

int g_writeEnd = -1;

extern "C" void OnSignal(int signo) {
    const unsigned char b = static_cast<unsigned char>(signo);
    // Only async-signal-safe calls here; a full pipe already says enough.
    const int saved = errno;
    [[maybe_unused]] const ssize_t n = ::write(g_writeEnd, &b, 1);
    errno = saved;
}

void Handle(int signo, void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = handler == SIG_DFL ? 0 : SA_RESTART;
    ::sigaction(signo, &sa, nullptr);
}

} // namespace

SignalPipe::SignalPipe(bool catchHangUp) : catchHangUp_(catchHangUp) {
    std::signal(SIGPIPE, SIG_IGN);
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        error_ = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    readEnd_ = ends[0];
    g_writeEnd = ends[1];
    if (catchHangUp_)
        Handle(SIGHUP, OnSignal);
    Handle(SIGTERM, OnSignal);
    Handle(SIGINT, OnSignal);
}

SignalPipe::~SignalPipe() {
    if (readEnd_ < 0)
        return;
    if (catchHangUp_)
        Handle(SIGHUP, SIG_DFL);
    Handle(SIGTERM, SIG_DFL);
    Handle(SIGINT, SIG_DFL);
    ::close(readEnd_);
    ::close(g_writeEnd);
    g_writeEnd = -1;
}

SignalPipe::Arrived SignalPipe::Take() {
    Arrived arrived;
    unsigned char b[16];
    ssize_t n;
    while (readEnd_ >= 0 && (n = ::read(readEnd_, b, sizeof b)) > 0) {
        for (ssize_t i = 0; i < n; ++i)
            (b[i] == SIGHUP ? arrived.hangUp : arrived.end) = true;
    }
    return arrived;
}

} // namespace tools
