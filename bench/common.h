#pragma once

// What the benchmark's modes share: the options, an application that times
// the UI thread's event deliveries, number formatting, and driving the event
// loop until a condition holds. Each mode (load, memory, stages) lives in a
// file of its own.
#include "load.h"

#include <QApplication>
#include <QMetaEnum>
#include <QThread>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class TForm1;

namespace bench {

struct Options {
    std::string mode;
    std::uint64_t burst = 400'000;
    int senders = 4;
    std::vector<double> rates{50'000, 100'000};
    double rate = 50'000; // the stages' reference rate: the first of rates
    double seconds = 5;
    // A short burst over the three ports, as a node scan's replies come.
    std::uint64_t portsBurst = 10'000;
    double portsBurstMs = 30;
    // A load beyond what the window can show, for its memory.
    double overloadRate = 200'000;
    double overloadSeconds = 10;
    // Which loads to run: burst, paced, ports, overload (all by default).
    std::string loads = "burst,paced,ports,overload";
    std::uint64_t datagrams = 1'000'000;
    std::string scratch;
    // The cpu mode: its paced rates over the three ports, each for cpuSeconds
    // (--seconds when given), the idle rows' length, how often the whole set
    // of rows is run, and the tolvane-cli it starts (by default the one of
    // this build folder).
    std::vector<double> cpuRates{500, 1'000, 5'000, 20'000, 100'000};
    double cpuSeconds = 3;
    double idleSeconds = 4;
    int runs = 1;
    std::string cli;
};

// Set when the window reported an error; the run gives up.
extern bool failed;

// Times every event the UI thread delivers from its event loop (nested
// deliveries count in their outer one), by event type and receiver.
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;

    struct Entry {
        std::string what;
        std::uint64_t count = 0;
        double totalMs = 0;
        double maxMs = 0;
    };

    bool notify(QObject* receiver, QEvent* event) override {
        if (!timing_ || QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        if (depth_ > 0) {
            // Paints happen inside an UpdateRequest (or a synchronous
            // repaint()): they are timed on their own as well.
            if (event->type() != QEvent::Paint)
                return QApplication::notify(receiver, event);
            const auto start = Clock::now();
            const bool result = QApplication::notify(receiver, event);
            Record(QEvent::Paint, receiver, Millis(Clock::now() - start), true);
            return result;
        }
        ++depth_;
        const auto start = Clock::now();
        const QEvent::Type type = event->type();
        bool result = false;
        try {
            result = QApplication::notify(receiver, event);
        } catch (...) {
            --depth_;
            throw;
        }
        --depth_;
        Record(type, receiver, Millis(Clock::now() - start), false);
        return result;
    }

    void StartTiming() {
        entries_.clear();
        timing_ = true;
    }
    // The deliveries of the longest single duration, longest first.
    std::vector<Entry> StopTiming(std::size_t n) {
        timing_ = false;
        std::map<std::string, Entry> merged;
        for (const auto& [key, e] : entries_) {
            Entry& m = merged[e.what];
            m.what = e.what;
            m.count += e.count;
            m.totalMs += e.totalMs;
            m.maxMs = std::max(m.maxMs, e.maxMs);
        }
        std::vector<Entry> out;
        for (auto& [key, e] : merged)
            out.push_back(e);
        std::sort(out.begin(), out.end(),
                  [](const Entry& a, const Entry& b) { return a.maxMs > b.maxMs; });
        if (out.size() > n)
            out.resize(n);
        return out;
    }

private:
    void Record(QEvent::Type type, QObject* receiver, double ms, bool nested) {
        Entry& e =
            entries_[{std::make_pair(static_cast<int>(type) + (nested ? 100000 : 0), receiver)}];
        if (e.count == 0)
            e.what = (nested ? "(within) " : "") + Describe(type, receiver);
        ++e.count;
        e.totalMs += ms;
        e.maxMs = std::max(e.maxMs, ms);
    }

    static std::string Describe(QEvent::Type type, QObject* receiver) {
        const char* name = QMetaEnum::fromType<QEvent::Type>().valueToKey(type);
        std::string s = name ? name : std::to_string(static_cast<int>(type));
        s += " to ";
        s += receiver->metaObject()->className();
        // Unnamed helpers (a memo's repaint timer, a viewport) go by their owner.
        QObject* named = receiver;
        while (named && named->objectName().isEmpty())
            named = named->parent();
        if (named) {
            s += " (";
            if (named != receiver)
                s += "in ";
            s += named->objectName().toStdString();
            s += ")";
        }
        return s;
    }

    bool timing_ = false;
    int depth_ = 0;
    std::map<std::pair<int, QObject*>, Entry> entries_;
};

TimedApplication* App();

// KiB as MiB with one decimal.
std::string Mib(long kib);

// Runs the event loop until done() holds (checked every 10 ms) or limitMs pass.
void RunUntil(const std::function<bool()>& done, int limitMs);
// The same, looked at every intervalMs: few looks, where each is a wake-up of
// the window's thread that its processor time would count.
void RunUntilEvery(const std::function<bool()>& done, int intervalMs, int limitMs);
void Settle(int ms);

// Nanoseconds per call of fn over n calls.
double TimePer(std::uint64_t n, const std::function<void()>& fn);

// The window, shown and settled; nullptr when it could not start.
std::unique_ptr<TForm1> ShowWindow();

// The modes.
int RunLoad(const Options& o);
int RunMemory(const Options& o);
int RunStages(const Options& o);
int RunQueue(const Options& o);
int RunCpu(const Options& o);

} // namespace bench
