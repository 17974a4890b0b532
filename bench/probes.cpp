/*
 * Observes a live window from the side: event filters note timer ticks and paints, wrapped
 * endpoint handlers count deliveries, and a second thread posts mouse clicks whose answers are
 * timed. The filters and handlers let the window's own processing go ahead. The click times are
 * shared between the posting thread and the button's handler under one mutex. The probe keeps a
 * reference to the form, and the handlers it installs refer back to the probe.
 */
#include "probes.h"

#include "app/form1.h"
#include "ui/linememo.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QPushButton>
#include <QTimerEvent>

#include <algorithm>

namespace bench {

WindowProbe::WindowProbe(TForm1& form)
    : form_(form), button_(form.ButtonLogClear), device_(QPointingDevice::primaryPointingDevice()) {
    ticks_.reserve(4096);
    paints_.reserve(1 << 16);
    posted_.reserve(4096);
    answered_.reserve(4096);
    // An event filter sees Timer1's timer event before QTimer emits timeout,
    // so before Timer1Timer resets PacketCount.
    form.Timer1->installEventFilter(this);
    form.MemoRecv->viewport()->installEventFilter(this);
    for (net::Endpoint* e : {form.IdUDPServer1, form.IdUDPServer2, form.IdUDPServer3}) {
        if (!e)
            continue;
        // The window's handler is copied into the new one before being replaced, so it must
        // already be set when the probe is built.
        e->OnUDPRead = [this, inner = e->OnUDPRead](net::Endpoint& s, QByteArrayView d,
                                                    const net::Binding& b) {
            inner(s, d, b);
            const auto now = Clock::now();
            // The first delivery after a reset has no predecessor, and the idle time before it is
            // not a gap.
            if (gapsStarted_) {
                const auto gap = now - lastDelivered_;
                longestGap_ = std::max(longestGap_, gap);
                if (gap > std::chrono::milliseconds(3))
                    ++gapsOver3ms_;
            }
            gapsStarted_ = true;
            lastDelivered_ = now;
            // A separate load and store instead of an atomic add: exact as long as one thread
            // delivers.
            delivered_.store(delivered_.load(std::memory_order_relaxed) + 1,
                             std::memory_order_relaxed);
        };
    }
    // Connected after the window's own handler, so it runs once that has.
    connect(button_, &QPushButton::clicked, this, [this] {
        const auto now = Clock::now();
        std::lock_guard lock(mutex_);
        answered_.push_back(now);
    });
}

WindowProbe::~WindowProbe() {
    StopClicks();
}

void WindowProbe::ResetGaps() {
    longestGap_ = {};
    gapsOver3ms_ = 0;
    gapsStarted_ = false;
}

// After ticks that saw 300 and 200, with PacketCount now at 50, this gives 550.
std::uint64_t WindowProbe::Received() const {
    return tickTotal_ + static_cast<quint32>(form_.PacketCount);
}

bool WindowProbe::eventFilter(QObject* watched, QEvent* event) {
    if (watched == form_.Timer1 && event->type() == QEvent::Timer &&
        static_cast<QTimerEvent*>(event)->timerId() == form_.Timer1->timerId()) {
        ticks_.push_back(Clock::now());
        tickTotal_ += static_cast<quint32>(form_.PacketCount);
    } else if (event->type() == QEvent::Paint && watched == form_.MemoRecv->viewport()) {
        paints_.push_back(Clock::now());
    }
    // Returning false passes the event on to its receiver.
    return false;
}

void WindowProbe::StartClicks(int intervalMs) {
    StopClicks();
    stop_ = false;
    clicker_ = std::thread([this, intervalMs] { PostClicks(intervalMs); });
}

void WindowProbe::StopClicks() {
    {
        // Setting stop_ under the mutex keeps the waiting thread from missing the wake-up. The
        // join comes after unlocking, as that thread needs the mutex to finish.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (clicker_.joinable())
        clicker_.join();
}

int WindowProbe::ClicksPosted() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(posted_.size());
}

void WindowProbe::PostClicks(int intervalMs) {
    // The button's geometry is read here once; the window does not move.
    const QPointF local = QRectF(button_->rect()).center();
    const QPointF global = button_->mapToGlobal(local);
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, std::chrono::milliseconds(intervalMs), [this] { return stop_; })) {
        // Noted before posting, so an answer cannot appear earlier than its click. The lock is
        // released while posting so that the clicked handler is not held up.
        posted_.push_back(Clock::now());
        lock.unlock();
        // postEvent may be called from another thread and takes ownership of the event.
        QCoreApplication::postEvent(button_, new QMouseEvent(QEvent::MouseButtonPress, local, local,
                                                             global, Qt::LeftButton, Qt::LeftButton,
                                                             Qt::NoModifier, device_));
        QCoreApplication::postEvent(
            button_, new QMouseEvent(QEvent::MouseButtonRelease, local, local, global,
                                     Qt::LeftButton, Qt::NoButton, Qt::NoModifier, device_));
        lock.lock();
    }
}

// Pairs the i-th answer with the i-th click, which relies on clicks being answered in order.
// Clicks without an answer count as posted but add no time.
ClickStats WindowProbe::Clicks(int fromIndex) const {
    std::lock_guard lock(mutex_);
    ClickStats s;
    std::vector<double> ms;
    for (auto i = static_cast<std::size_t>(fromIndex); i < posted_.size(); ++i) {
        ++s.posted;
        if (i < answered_.size())
            ms.push_back(Millis(answered_[i] - posted_[i]));
    }
    s.answered = static_cast<int>(ms.size());
    if (!ms.empty()) {
        std::sort(ms.begin(), ms.end());
        s.medianMs = ms[ms.size() / 2];
        s.maxMs = ms.back();
    }
    return s;
}

} // namespace bench
