// SIGHUP, SIGTERM and SIGINT through a pipe into the event loop; SIGPIPE
// ignored, so that a write to a closed pipe fails with EPIPE.
#include "signals.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace cli {
namespace {

int g_pipe[2] = {-1, -1};

extern "C" void OnSignal(int signo) {
    const unsigned char b = static_cast<unsigned char>(signo);
    // Only async-signal-safe calls here.
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &b, 1);
}

constexpr int kSignals[] = {SIGHUP, SIGTERM, SIGINT};

} // namespace

ProgramSignals::ProgramSignals(std::function<void()> onHangUp, std::function<void()> onEnd,
                               QObject* parent)
    : QObject(parent), onHangUp_(std::move(onHangUp)), onEnd_(std::move(onEnd)) {
    std::signal(SIGPIPE, SIG_IGN);
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    notifier_ = notifier;
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        unsigned char b[16];
        ssize_t n;
        bool hangUp = false;
        bool end = false;
        while ((n = ::read(g_pipe[0], b, sizeof b)) > 0) {
            for (ssize_t i = 0; i < n; ++i)
                (b[i] == SIGHUP ? hangUp : end) = true;
        }
        if (hangUp && onHangUp_)
            onHangUp_();
        if (end && onEnd_)
            onEnd_();
    });
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (const int s : kSignals)
        ::sigaction(s, &sa, nullptr);
}

ProgramSignals::~ProgramSignals() {
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    for (const int s : kSignals)
        ::sigaction(s, &sa, nullptr);
    delete notifier_;
    notifier_ = nullptr;
    for (int& fd : g_pipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

} // namespace cli
