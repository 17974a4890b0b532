#include "common/signalpipe.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tools {
namespace {

int g_writeEnd = -1;
// One bit per signal caught; lock-free, so the handler may set it.
std::atomic<unsigned> g_caught{0};
static_assert(std::atomic<unsigned>::is_always_lock_free);

constexpr int kSignals[] = {SIGHUP, SIGTERM, SIGINT};
// The dispositions found when the pipe was made, restored when it goes;
// installed: whether its handler was set.
struct sigaction g_before[3];
bool g_installed[3] = {};

unsigned BitOf(int signo) {
    for (unsigned i = 0; i < 3; ++i) {
        if (kSignals[i] == signo)
            return 1u << i;
    }
    return 0;
}

extern "C" void OnSignal(int signo) {
    g_caught.fetch_or(BitOf(signo), std::memory_order_relaxed);
    const unsigned char b = static_cast<unsigned char>(signo);
    // Only async-signal-safe calls here; a full pipe already says enough.
    const int saved = errno;
    [[maybe_unused]] const ssize_t n = ::write(g_writeEnd, &b, 1);
    errno = saved;
}

// Sets the handler of kSignals[i], unless it is ignored and kept so.
void Handle(std::size_t i, const SignalPipe::Settings& settings) {
    ::sigaction(kSignals[i], nullptr, &g_before[i]);
    if (settings.keepIgnored && g_before[i].sa_handler == SIG_IGN)
        return;
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = settings.interruptCalls ? 0 : SA_RESTART;
    ::sigaction(kSignals[i], &sa, nullptr);
    g_installed[i] = true;
}

} // namespace

SignalPipe::SignalPipe(bool catchHangUp) : SignalPipe(Settings{catchHangUp, false, false}) {}

SignalPipe::SignalPipe(const Settings& settings) : settings_(settings) {
    std::signal(SIGPIPE, SIG_IGN);
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        error_ = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    readEnd_ = ends[0];
    g_writeEnd = ends[1];
    g_caught.store(0);
    for (std::size_t i = 0; i < 3; ++i) {
        if (kSignals[i] != SIGHUP || settings_.catchHangUp)
            Handle(i, settings_);
    }
}

SignalPipe::~SignalPipe() {
    if (readEnd_ < 0)
        return;
    for (std::size_t i = 0; i < 3; ++i) {
        if (g_installed[i])
            ::sigaction(kSignals[i], &g_before[i], nullptr);
        g_installed[i] = false;
    }
    ::close(readEnd_);
    ::close(g_writeEnd);
    g_writeEnd = -1;
}

bool SignalPipe::Caught(int signo) noexcept {
    return (g_caught.load(std::memory_order_relaxed) & BitOf(signo)) != 0;
}

SignalPipe::Arrived SignalPipe::Take() {
    Arrived arrived;
    unsigned char b[16];
    ssize_t n;
    while (readEnd_ >= 0 && (n = ::read(readEnd_, b, sizeof b)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            (b[i] == SIGHUP ? arrived.hangUp : arrived.end) = true;
            if (b[i] == SIGINT)
                arrived.interrupt = true;
        }
    }
    return arrived;
}

} // namespace tools
