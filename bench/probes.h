#pragma once

// What the benchmark watches in the real window: Timer1's ticks (and
// PacketCount just before Timer1Timer resets it), every delivery of the three
// endpoints (the window's own handler runs as it is; only a count and a time
// are taken after it), the receive memo's paints, and synthetic clicks on a
// button posted from another thread.
#include "load.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class TForm1;
class QPushButton;
class QPointingDevice;

namespace bench {

struct ClickStats {
    int posted = 0;
    int answered = 0;
    double medianMs = 0;
    double maxMs = 0;
};

class WindowProbe : public QObject {
public:
    explicit WindowProbe(TForm1& form);
    ~WindowProbe() override;

    // Datagrams the window counted: PacketCount summed over Timer1's ticks,
    // plus what it holds now.
    std::uint64_t Received() const;
    // Datagrams the endpoints handed to the window's handlers, and when the
    // last one returned.
    const std::atomic<std::uint64_t>& Delivered() const { return delivered_; }
    Clock::time_point LastDelivered() const { return lastDelivered_; }
    // The longest time between two deliveries since ResetGaps, and how many
    // such pauses exceeded 3 ms (at 50,000/s the socket's default buffer
    // holds about that long).
    void ResetGaps();
    double LongestGapMs() const { return Millis(longestGap_); }
    int GapsOver3ms() const { return gapsOver3ms_; }

    const std::vector<Clock::time_point>& Ticks() const { return ticks_; }
    const std::vector<Clock::time_point>& Paints() const { return paints_; }

    // Posts a press and a release on the button every intervalMs until
    // StopClicks; each is timed until the button's clicked() runs.
    void StartClicks(int intervalMs);
    void StopClicks();
    int ClicksPosted() const;
    int ClicksAnswered() const { return static_cast<int>(answered_.size()); }
    ClickStats Clicks(int fromIndex) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void PostClicks(int intervalMs);

    TForm1& form_;
    std::uint64_t tickTotal_ = 0;
    std::atomic<std::uint64_t> delivered_{0};
    Clock::time_point lastDelivered_{};
    Clock::duration longestGap_{};
    int gapsOver3ms_ = 0;
    bool gapsStarted_ = false;
    std::vector<Clock::time_point> ticks_;
    std::vector<Clock::time_point> paints_;

    QPushButton* button_;
    const QPointingDevice* device_;
    std::thread clicker_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::vector<Clock::time_point> posted_;
    std::vector<Clock::time_point> answered_;
};

} // namespace bench
