#include "common.h"

#include "app/form1.h"

#include <QEventLoop>
#include <QTimer>
#include <QWindow>

#include <cstdio>

namespace bench {

bool failed = false;

TimedApplication* App() {
    return static_cast<TimedApplication*>(QCoreApplication::instance());
}

std::string Mib(long kib) {
    return Fixed(static_cast<double>(kib) / 1024.0, 1);
}

// Runs the event loop until done() holds, looked at every intervalMs (few
// looks: each is a wake-up of the window's thread that the program's
// processor time would count), or limitMs pass.
void RunUntilEvery(const std::function<bool()>& done, int intervalMs, int limitMs) {
    QEventLoop loop;
    QTimer check;
    const auto start = Clock::now();
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done() || Millis(Clock::now() - start) > limitMs)
            loop.quit();
    });
    check.start(intervalMs);
    loop.exec();
}

void RunUntil(const std::function<bool()>& done, int limitMs) {
    RunUntilEvery(done, 10, limitMs);
}

void Settle(int ms) {
    RunUntil([] { return false; }, ms);
}
double TimePer(std::uint64_t n, const std::function<void()>& fn) {
    const auto start = Clock::now();
    for (std::uint64_t i = 0; i < n; ++i)
        fn();
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
           static_cast<double>(n);
}

std::unique_ptr<TForm1> ShowWindow() {
    auto form = std::make_unique<TForm1>();
    if (failed)
        return nullptr;
    form->show();
    RunUntil([&] { return form->windowHandle() && form->windowHandle()->isExposed(); }, 5000);
    // Past the first Timer1 tick and the window's late re-centring.
    Settle(1200);
    return form;
}

} // namespace bench
