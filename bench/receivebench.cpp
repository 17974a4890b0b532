// The receive benchmark. bench/run.sh runs it inside a private network
// namespace with its own Xvfb; every datagram goes to 127.0.0.1.
//   tolvane-bench load [options]    bare loop and window: a burst, paced rates, a short
//                                   burst over the three ports, an overload
//   tolvane-bench memory [options]  memory per memo line with the line limit off
//   tolvane-bench stages [options]  the window's cost per datagram, stage by stage
// Options: --burst N --senders N --rate N --seconds S --datagrams N --scratch DIR
//          --loads burst,paced,ports,overload (which loads to run; all by default)
#include "load.h"
#include "probes.h"

#include "app/errordialog.h"
#include "app/form1.h"
#include "net/receivequeue.h"
#include "net/resolve.h"
#include "receive/pipeline.h"
#include "receive/receivelog.h"
#include "text/timestamp.h"
#include "ui/linememo.h"
#include "ui/spinedit.h"

#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QMetaEnum>
#include <QMouseEvent>
#include <QScrollBar>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace bench {
namespace {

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
};

bool failed = false;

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

TimedApplication* App() {
    return static_cast<TimedApplication*>(QCoreApplication::instance());
}

std::string Group(std::uint64_t v) {
    // Built front to back: GCC 12 at -O3 takes std::string::insert of a
    // literal for an overlapping copy and fails the build with -Werror=restrict.
    const std::string digits = std::to_string(v);
    std::string s;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            s += ',';
        s += digits[i];
    }
    return s;
}

std::string Fixed(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

std::string Mib(long kib) {
    return Fixed(static_cast<double>(kib) / 1024.0, 1);
}

// Runs the event loop until done() holds (checked every 10 ms) or limitMs pass.
void RunUntil(const std::function<bool()>& done, int limitMs) {
    QEventLoop loop;
    QTimer check;
    const auto start = Clock::now();
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done() || Millis(Clock::now() - start) > limitMs)
            loop.quit();
    });
    check.start(10);
    loop.exec();
}

void Settle(int ms) {
    RunUntil([] { return false; }, ms);
}

struct Row {
    std::string load;
    std::string receiver;
    std::string log;
    std::uint64_t offered = 0;
    std::uint64_t received = 0;
    std::uint64_t kernelDrops = 0;
    double seconds = 0; // first datagram sent to last received
    std::optional<std::uint64_t> records;
    std::optional<std::uint64_t> recordsMissing;
    std::optional<double> tickGapMs;
    double drainMs = 0; // last datagram sent to last received
    std::optional<double> paintMs;
    std::optional<ClickStats> clicks;
    long rssKiB = 0;
    long peakRssKiB = 0; // the largest VmRSS seen during the run
    // Where the UI thread's time went (window rows).
    double longestGapMs = 0;
    int gapsOver3ms = 0;
    std::vector<TimedApplication::Entry> slowest;

    double Rate() const { return seconds > 0 ? static_cast<double>(received) / seconds : 0; }
};

SendPlan BurstPlan(const Options& o) {
    SendPlan p;
    p.senders = o.senders;
    p.count = o.burst;
    p.limitSeconds = 20;
    return p;
}

SendPlan PacedPlan(const Options& o, double rate, double seconds) {
    SendPlan p;
    p.senders = o.senders;
    p.count = static_cast<std::uint64_t>(rate * seconds);
    p.rate = rate;
    p.limitSeconds = seconds + 2;
    return p;
}

SendPlan PortsBurstPlan(const Options& o) {
    SendPlan p = PacedPlan(o, static_cast<double>(o.portsBurst) * 1000 / o.portsBurstMs,
                           o.portsBurstMs / 1000);
    p.count = o.portsBurst;
    p.ports = 3;
    return p;
}

std::string LoadName(const SendPlan& p) {
    const double seconds = p.rate > 0 ? static_cast<double>(p.count) / p.rate : 0;
    if (p.ports > 1)
        return Group(p.count) + " over 3 ports in " + Fixed(seconds * 1000, 0) + " ms";
    if (p.rate > 0)
        return "paced " + Group(static_cast<std::uint64_t>(p.rate)) + "/s for " +
               Fixed(seconds, 0) + " s";
    return "burst " + Group(p.count);
}

Row RunBare(const SendPlan& plan) {
    Row row;
    row.load = LoadName(plan);
    row.receiver = "bare recvfrom loop";
    row.log = "-";
    std::vector<int> fds;
    if (plan.ports > 1) {
        row.receiver = "bare poll + recvfrom loop";
        for (int port : kUecsPorts)
            fds.push_back(BindUdp("0.0.0.0", port));
    } else {
        fds.push_back(BindUdp("0.0.0.0", plan.port));
    }
    const UdpCounters before = ReadUdpCounters();
    Senders senders(plan);
    senders.Start();
    const BareResult r = fds.size() > 1 ? BareReceiveMany(fds, senders, 300, plan.limitSeconds + 5)
                                        : BareReceive(fds[0], senders, 300, plan.limitSeconds + 5);
    const SendResult s = senders.Wait();
    const UdpCounters after = ReadUdpCounters();
    for (int fd : fds)
        ::close(fd);
    row.offered = s.offered;
    row.received = r.received;
    row.kernelDrops = after.rcvbufErrors - before.rcvbufErrors;
    row.seconds = Seconds(r.last - s.first);
    row.drainMs = Millis(r.last - s.last);
    row.rssKiB = row.peakRssKiB = VmRssKiB();
    return row;
}

struct LogCheck {
    std::uint64_t records = 0;
    std::uint64_t distinct = 0;
    std::uint64_t malformed = 0;
};

LogCheck CheckReceiveLog() {
    LogCheck c;
    std::FILE* f = std::fopen(receive::kReceiveLogName, "rb");
    if (!f)
        return c;
    std::vector<bool> seen;
    std::string line;
    char buf[1 << 16];
    auto take = [&] {
        ++c.records;
        const std::int64_t seq = ParseSequence(line.data(), line.size());
        if (seq < 0 || line.size() < 2 || line[line.size() - 2] != '\r') {
            ++c.malformed;
        } else {
            const auto i = static_cast<std::size_t>(seq);
            if (i >= seen.size())
                seen.resize(i + 1 + i / 2);
            if (!seen[i]) {
                seen[i] = true;
                ++c.distinct;
            }
        }
        line.clear();
    };
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        for (std::size_t i = 0; i < n; ++i) {
            line.push_back(buf[i]);
            if (buf[i] == '\n')
                take();
        }
    }
    if (!line.empty())
        take();
    std::fclose(f);
    return c;
}

Row RunWindow(TForm1& form, WindowProbe& probe, const SendPlan& plan, bool logOn) {
    Row row;
    row.load = LoadName(plan);
    row.receiver = "window (TForm1)";
    // A tick before the load opens Timer1's first interval.
    RunUntil([&] { return !probe.Ticks().empty(); }, 1500);
    row.log = logOn ? "on" : "off";
    if (logOn)
        std::remove(receive::kReceiveLogName);
    form.CheckBoxWriteLog->setChecked(logOn);
    Settle(300);

    const UdpCounters udpBefore = ReadUdpCounters();
    const std::uint64_t receivedBefore = probe.Received();
    const std::uint64_t deliveredBefore = probe.Delivered().load();
    const int clicksBefore = probe.ClicksPosted();
    probe.ResetGaps();
    App()->StartTiming();
    Senders senders(plan);
    senders.Start();
    probe.StartClicks(100);

    // The load is over when the senders are done and nothing has been
    // delivered for 300 ms; Timer1's next tick closes its last interval.
    auto quietSince = Clock::now();
    bool drained = false;
    Clock::time_point drainedAt{};
    auto rssAt = Clock::now();
    row.peakRssKiB = VmRssKiB();
    RunUntil(
        [&] {
            const auto now = Clock::now();
            if (now - rssAt > std::chrono::milliseconds(50)) {
                row.peakRssKiB = std::max(row.peakRssKiB, VmRssKiB());
                rssAt = now;
            }
            if (!senders.Done()) {
                quietSince = now;
                return false;
            }
            quietSince = std::max(quietSince, probe.LastDelivered());
            if (!drained && now - quietSince > std::chrono::milliseconds(300)) {
                drained = true;
                drainedAt = now;
                probe.StopClicks();
            }
            if (!drained)
                return false;
            const bool tickAfter =
                !probe.Ticks().empty() && probe.Ticks().back() > probe.LastDelivered();
            const bool clicksDone = probe.ClicksAnswered() >= probe.ClicksPosted();
            return (tickAfter && clicksDone) || Millis(now - drainedAt) > 3000;
        },
        static_cast<int>((plan.limitSeconds + 20) * 1000));
    probe.StopClicks();
    row.slowest = App()->StopTiming(8);
    row.longestGapMs = probe.LongestGapMs();
    row.gapsOver3ms = probe.GapsOver3ms();
    const SendResult s = senders.Wait();
    const UdpCounters udpAfter = ReadUdpCounters();

    row.offered = s.offered;
    row.received = probe.Received() - receivedBefore;
    const std::uint64_t delivered = probe.Delivered().load() - deliveredBefore;
    if (delivered != row.received)
        std::fprintf(stderr, "note: %s: PacketCount says %llu, deliveries %llu\n", row.load.c_str(),
                     static_cast<unsigned long long>(row.received),
                     static_cast<unsigned long long>(delivered));
    row.kernelDrops = udpAfter.rcvbufErrors - udpBefore.rcvbufErrors;
    const Clock::time_point last = delivered ? probe.LastDelivered() : s.last;
    row.seconds = Seconds(last - s.first);
    row.drainMs = Millis(last - s.last);

    // Timer1's intervals that overlap the load: from the tick before the
    // first datagram to the first tick after the last one was shown.
    double gap = 0;
    const auto& ticks = probe.Ticks();
    for (std::size_t i = 1; i < ticks.size(); ++i) {
        if (ticks[i] > senders.Started() && ticks[i - 1] < last)
            gap = std::max(gap, Millis(ticks[i] - ticks[i - 1]));
    }
    row.tickGapMs = gap;
    for (const auto& p : probe.Paints()) {
        if (p >= last) {
            row.paintMs = Millis(p - s.last);
            break;
        }
    }
    row.clicks = probe.Clicks(clicksBefore);
    if (logOn) {
        const LogCheck c = CheckReceiveLog();
        row.records = c.records;
        row.recordsMissing = delivered > c.distinct ? delivered - c.distinct : 0;
        if (c.malformed || c.distinct != c.records)
            std::fprintf(stderr, "note: receive.txt: %llu records, %llu distinct, %llu malformed\n",
                         static_cast<unsigned long long>(c.records),
                         static_cast<unsigned long long>(c.distinct),
                         static_cast<unsigned long long>(c.malformed));
        std::remove(receive::kReceiveLogName);
    }
    row.rssKiB = VmRssKiB();
    row.peakRssKiB = std::max(row.peakRssKiB, row.rssKiB);
    return row;
}

void PrintSettings(const Options& o) {
    std::printf("machine: %ld cores, load average %s, net.core.rmem_default=%s, "
                "net.core.rmem_max=%s, Qt %s\n",
                sysconf(_SC_NPROCESSORS_ONLN), SysValue("/proc/loadavg").substr(0, 14).c_str(),
                SysValue("/proc/sys/net/core/rmem_default").c_str(),
                SysValue("/proc/sys/net/core/rmem_max").c_str(), qVersion());
    std::printf("load: %d-byte DATA datagrams to 127.0.0.1 (port 16520, or the three ports in "
                "turn) from %d sender threads; the queue's cap is %s MiB\n\n",
                kPayloadSize, o.senders,
                Group(static_cast<std::uint64_t>(net::ReceiveQueue::kByteCap >> 20)).c_str());
}

void PrintLoadTable(const std::vector<Row>& rows) {
    std::printf("| load | receiver | log | offered | received | received to bare | lost | kernel "
                "drops | received/s | ratio to bare | log records (missing) | longest Timer1 "
                "interval ms | last sent to "
                "last shown ms | to next memo paint ms | click answered median / max ms (clicks) | "
                "VmRSS MiB after / peak |\n");
    std::printf("|---|---|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|\n");
    for (const Row& r : rows) {
        const Row* bare = nullptr;
        for (const Row& b : rows)
            if (b.load == r.load && b.log == "-")
                bare = &b;
        const double ratio = bare && bare->Rate() > 0 ? r.Rate() / bare->Rate() : 0;
        const double countRatio =
            bare && bare->received > 0
                ? static_cast<double>(r.received) / static_cast<double>(bare->received)
                : 0;
        std::string records = "-";
        if (r.records)
            records = Group(*r.records) + " (" + Group(*r.recordsMissing) + ")";
        std::string clicks = "-";
        if (r.clicks)
            clicks = Fixed(r.clicks->medianMs, 1) + " / " + Fixed(r.clicks->maxMs, 1) + " (" +
                     std::to_string(r.clicks->answered) + "/" + std::to_string(r.clicks->posted) +
                     ")";
        std::printf(
            "| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n",
            r.load.c_str(), r.receiver.c_str(), r.log.c_str(), Group(r.offered).c_str(),
            Group(r.received).c_str(), r.log == "-" ? "1.00" : Fixed(countRatio, 2).c_str(),
            Group(r.offered - std::min(r.offered, r.received)).c_str(),
            Group(r.kernelDrops).c_str(), Group(static_cast<std::uint64_t>(r.Rate())).c_str(),
            r.log == "-" ? "1.00" : Fixed(ratio, 2).c_str(), records.c_str(),
            r.tickGapMs ? Fixed(*r.tickGapMs, 0).c_str() : "-", Fixed(r.drainMs, 1).c_str(),
            r.paintMs ? Fixed(*r.paintMs, 1).c_str() : "-", clicks.c_str(),
            (Mib(r.rssKiB) + " / " + Mib(r.peakRssKiB)).c_str());
    }
    std::fflush(stdout);
}

void PrintDiagnostics(const std::vector<Row>& rows) {
    std::printf(
        "\nThe window's UI thread during each load: the longest pause between two deliveries, "
        "the pauses over 3 ms, and the event deliveries that took longest.\n\n");
    std::printf("| load | log | longest pause ms | pauses > 3 ms | slowest event deliveries: max "
                "ms, count, total ms |\n");
    std::printf("|---|---|--:|--:|---|\n");
    for (const Row& r : rows) {
        if (r.log == "-")
            continue;
        std::string slow;
        for (const auto& e : r.slowest) {
            if (!slow.empty())
                slow += "; ";
            slow += e.what + ": " + Fixed(e.maxMs, 2) + ", " + Group(e.count) + ", " +
                    Fixed(e.totalMs, 0);
        }
        std::printf("| %s | %s | %s | %d | %s |\n", r.load.c_str(), r.log.c_str(),
                    Fixed(r.longestGapMs, 2).c_str(), r.gapsOver3ms, slow.c_str());
    }
    std::fflush(stdout);
}

// The window, shown and settled; nullptr when it could not start.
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

int RunLoad(const Options& o) {
    PrintSettings(o);
    std::vector<Row> rows;
    const auto wanted = [&](const char* name) { return o.loads.find(name) != std::string::npos; };
    std::vector<SendPlan> plans;
    if (wanted("burst"))
        plans.push_back(BurstPlan(o));
    for (double rate : o.rates)
        if (wanted("paced"))
            plans.push_back(PacedPlan(o, rate, o.seconds));
    if (wanted("ports"))
        plans.push_back(PortsBurstPlan(o));
    const bool overloaded = wanted("overload");
    const SendPlan overload = PacedPlan(o, o.overloadRate, o.overloadSeconds);
    // The window's first load after it has started loses more than the same
    // load later (about 0.05 of a burst here, whichever load or log setting
    // came first): during it the host keeps the reader waiting for a
    // processor, beside other threads, for tens of milliseconds. The window
    // first takes a burst of its own, in rows of their own, so that the rows
    // compared with the bare loop all meet a window that has received before.
    const std::string firstSuffix = ", the window's first";
    Row bareFirst = RunBare(BurstPlan(o));
    bareFirst.load += firstSuffix;
    rows.push_back(bareFirst);
    for (const SendPlan& p : plans)
        rows.push_back(RunBare(p));
    if (overloaded)
        rows.push_back(RunBare(overload));

    auto form = ShowWindow();
    if (!form)
        return 1;
    WindowProbe probe(*form);
    Row first = RunWindow(*form, probe, BurstPlan(o), false);
    first.load += firstSuffix;
    rows.push_back(first);
    for (const SendPlan& p : plans)
        rows.push_back(RunWindow(*form, probe, p, false));
    // The receive log goes to the current folder: a scratch one.
    char home[4096];
    if (!getcwd(home, sizeof home) || chdir(o.scratch.c_str()) != 0) {
        std::fprintf(stderr, "cannot enter the scratch folder %s\n", o.scratch.c_str());
        return 1;
    }
    for (const SendPlan& p : plans)
        rows.push_back(RunWindow(*form, probe, p, true));
    if (overloaded)
        rows.push_back(RunWindow(*form, probe, overload, true));
    form->CheckBoxWriteLog->setChecked(false);
    if (chdir(home) != 0)
        return 1;

    // Bare rows first within each load, the loads in the order run.
    std::vector<std::string> order;
    for (const Row& r : rows)
        if (std::find(order.begin(), order.end(), r.load) == order.end())
            order.push_back(r.load);
    const auto rank = [&](const Row& r) { return std::find(order.begin(), order.end(), r.load); };
    std::stable_sort(rows.begin(), rows.end(),
                     [&](const Row& a, const Row& b) { return rank(a) < rank(b); });
    PrintLoadTable(rows);
    PrintDiagnostics(rows);
    return 0;
}

int RunMemory(const Options& o) {
    auto form = ShowWindow();
    if (!form)
        return 1;
    WindowProbe probe(*form);
    form->CSpinMaxLog->SetValue(0);
    Settle(500);
    const long before = VmRssKiB();
    const qsizetype linesBefore = form->MemoRecv->LineCount();
    const UdpCounters udpBefore = ReadUdpCounters();

    // Flow control keeps the socket's queue short, so every datagram is shown.
    SendPlan plan;
    plan.senders = o.senders;
    plan.count = o.datagrams;
    plan.delivered = &probe.Delivered();
    plan.window = 128;
    plan.limitSeconds = 90;
    Senders senders(plan);
    senders.Start();
    RunUntil([&] { return senders.Done() && probe.Delivered().load() >= plan.count; },
             static_cast<int>(plan.limitSeconds * 1000) + 5000);
    const SendResult s = senders.Wait();
    Settle(300);
    const long after = VmRssKiB();
    const UdpCounters udpAfter = ReadUdpCounters();

    const qsizetype lines = form->MemoRecv->LineCount() - linesBefore;
    std::uint64_t bytes = 0;
    for (qsizetype i = linesBefore; i < form->MemoRecv->LineCount(); ++i)
        bytes += static_cast<std::uint64_t>(form->MemoRecv->LineBytes(i).size());
    const double growth = static_cast<double>(after - before) * 1024.0;
    const double perLine = lines ? growth / static_cast<double>(lines) : 0;
    const double shownPerLine = lines ? static_cast<double>(bytes) / static_cast<double>(lines) : 0;
    const double target = 2 * shownPerLine + 32;

    std::printf(
        "| datagrams sent | shown | kernel drops | memo lines | shown bytes | VmRSS before MiB | "
        "VmRSS after MiB | growth MiB | shown bytes per line | growth per line | target per line "
        "(2 x shown + 32) | met |\n");
    std::printf("|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|---|\n");
    std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n",
                Group(s.offered).c_str(), Group(probe.Delivered().load()).c_str(),
                Group(udpAfter.rcvbufErrors - udpBefore.rcvbufErrors).c_str(),
                Group(static_cast<std::uint64_t>(lines)).c_str(), Group(bytes).c_str(),
                Mib(before).c_str(), Mib(after).c_str(), Mib(after - before).c_str(),
                Fixed(shownPerLine, 1).c_str(), Fixed(perLine, 1).c_str(), Fixed(target, 1).c_str(),
                perLine <= target ? "yes" : "no");
    std::fflush(stdout);
    return 0;
}

// Nanoseconds per call of fn over n calls.
double TimePer(std::uint64_t n, const std::function<void()>& fn) {
    const auto start = Clock::now();
    for (std::uint64_t i = 0; i < n; ++i)
        fn();
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
           static_cast<double>(n);
}

// A press, release, double click and release at p of the viewport, as a
// person's double click comes.
void DoubleClick(QWidget* viewport, QPoint p) {
    const QPointF at(p);
    const QPointF global = viewport->mapToGlobal(at);
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                              QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
        const bool down = type != QEvent::MouseButtonRelease;
        QMouseEvent e(type, at, global, Qt::LeftButton, down ? Qt::LeftButton : Qt::NoButton,
                      Qt::NoModifier);
        QApplication::sendEvent(viewport, &e);
    }
}

// What a double click at the right end of long memo lines and a double-byte
// CCM filter over long lead-byte runs cost, against ten times shorter ones:
// for a cost linear in the length the ratio per byte is about 1 (a search
// over the columns adds log n), for a quadratic one about 10.
void PrintLinearCosts(TForm1& form) {
    const std::string xml = DataMessage(7);
    const auto repeated = [](QByteArrayView unit, qsizetype size) {
        QByteArray out;
        while (out.size() < size)
            out.append(unit);
        return out.left(size);
    };
    const auto clickNs = [&](qsizetype size) {
        ui::LineMemo memo;
        memo.setFont(form.MemoRecv->font());
        memo.resize(777, 241);
        memo.show();
        for (int i = 0; i < 10; ++i)
            memo.AppendLine(repeated(QByteArrayView(xml.data(), qsizetype(xml.size())), size));
        memo.viewport()->repaint();
        Settle(100);
        memo.horizontalScrollBar()->setValue(memo.horizontalScrollBar()->maximum());
        Settle(50);
        QWidget* vp = memo.viewport();
        return TimePer(40, [&] { DoubleClick(vp, QPoint(vp->width() - 20, 20)); });
    };
    const QByteArray lead = "\x81\x82\x82\x81";
    const QByteArray fullwidthB = "\x82\x82"; // "ｂ" in CP932
    const auto findNs = [&](const QByteArray& pattern, const QByteArray& text) {
        return TimePer(3000, [&] { (void)receive::FindInText(pattern, text); });
    };
    const QByteArray xmlLong = repeated(QByteArrayView(xml.data(), qsizetype(xml.size())), 8192);
    const double click8192 = clickNs(8192);
    const double click819 = clickNs(819);
    const double lead8192 = findNs(fullwidthB, repeated(lead, 8192));
    const double lead819 = findNs(fullwidthB, repeated(lead, 819));
    const double ascii8192 = findNs("InAirHumid", xmlLong);
    std::printf("\n| cost | 8192 bytes ns | 819 bytes ns | ratio | ratio per byte |\n"
                "|---|--:|--:|--:|--:|\n");
    const auto row = [](const char* what, double longNs, double shortNs) {
        std::printf("| %s | %s | %s | %s | %s |\n", what, Fixed(longNs, 0).c_str(),
                    Fixed(shortNs, 0).c_str(), Fixed(longNs / shortNs, 1).c_str(),
                    Fixed(longNs / shortNs / (8192.0 / 819.0), 2).c_str());
    };
    row("double click at the right end of ten long memo lines", click8192, click819);
    row("FindInText of \"ｂ\" (82 82) over lead bytes 81 82 82 81 ...", lead8192, lead819);
    std::printf("\nFindInText of \"ｂ\" over 8192 lead bytes costs %s times FindInText of "
                "\"InAirHumid\" (not found) over 8192 bytes of DATA messages.\n",
                Fixed(lead8192 / ascii8192, 1).c_str());
}

int RunStages(const Options& o) {
    auto form = ShowWindow();
    if (!form)
        return 1;
    const std::string message = DataMessage(123);
    const QByteArrayView payload(message.data(), static_cast<qsizetype>(message.size()));
    net::Binding binding;
    binding.SenderAddress = QByteArrayLiteral("127.0.0.1");
    binding.SenderPort = 40000;
    const QByteArray text = receive::RemoveLineBreaks(payload);
    const QByteArray stamp = text::TimeStamp();
    const QByteArray header = receive::HeaderLine(stamp, binding.SenderAddress, 16520);
    constexpr std::uint64_t n = 200'000;
    std::vector<std::pair<std::string, double>> stages;

    // A datagram's way through the socket layer: sendto by a sender, then the
    // receive of one that is queued.
    {
        const int rx = BindUdp("127.0.0.1", 0);
        const int tx = BindUdp("127.0.0.1", 0);
        sockaddr_in to{};
        socklen_t len = sizeof to;
        ::getsockname(rx, reinterpret_cast<sockaddr*>(&to), &len);
        char buf[8192];
        double sendNs = 0;
        double recvNs = 0;
        for (int round = 0; round < 1000; ++round) {
            sendNs += TimePer(100, [&] {
                ::sendto(tx, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&to),
                         sizeof to);
            });
            recvNs += TimePer(100, [&] {
                sockaddr_in from{};
                socklen_t fl = sizeof from;
                ::recvfrom(rx, buf, sizeof buf, MSG_DONTWAIT | MSG_TRUNC,
                           reinterpret_cast<sockaddr*>(&from), &fl);
            });
        }
        stages.emplace_back("sendto on loopback (sender's side)", sendNs / 1000);
        stages.emplace_back("recvfrom of a queued datagram", recvNs / 1000);
        ::close(rx);
        ::close(tx);
    }
    stages.emplace_back("net::AddressText (sender address)", TimePer(n, [] {
                            const QByteArray a = net::AddressText(0x7f000001);
                            (void)a;
                        }));
    stages.emplace_back("receive::TextOfPayload + RemoveLineBreaks", TimePer(n, [&] {
                            const QByteArray t =
                                receive::RemoveLineBreaks(receive::TextOfPayload(payload));
                            (void)t;
                        }));
    stages.emplace_back("text::TimeStamp", TimePer(n, [] {
                            const QByteArray t = text::TimeStamp();
                            (void)t;
                        }));
    stages.emplace_back("CSpinMaxLog->Value()",
                        TimePer(n, [&] { (void)form->CSpinMaxLog->Value(); }));
    stages.emplace_back("four filter check boxes isChecked()", TimePer(n, [&] {
                            (void)form->CheckBoxFilterEnabled->isChecked();
                            (void)form->CheckBoxCCMFilterEnabled->isChecked();
                            (void)form->CheckIPIgnoreEnabled->isChecked();
                            (void)form->CheckBoxCCMIgnoreEnabled->isChecked();
                        }));
    stages.emplace_back("receive::HeaderLine", TimePer(n, [&] {
                            const QByteArray h =
                                receive::HeaderLine(stamp, binding.SenderAddress, 16520);
                            (void)h;
                        }));
    stages.emplace_back("MemoRecv->fontMetrics().averageCharWidth()", TimePer(n, [&] {
                            (void)form->MemoRecv->fontMetrics().averageCharWidth();
                        }));
    {
        ui::LineMemo memo;
        memo.setFont(form->MemoRecv->font());
        stages.emplace_back("LineMemo::AppendLine x2 (header, text), emptied every 300 lines",
                            TimePer(n, [&] {
                                if (memo.LineCount() > 300)
                                    memo.Clear();
                                memo.AppendLine(header);
                                memo.AppendLine(text);
                            }));
    }
    char home[4096];
    const bool inScratch = getcwd(home, sizeof home) && chdir(o.scratch.c_str()) == 0;
    if (inScratch) {
        stages.emplace_back("receive::WriteReceiveLog (open, write, close)", TimePer(n / 4, [&] {
                                receive::WriteReceiveLog(stamp, binding.SenderAddress, 16520, text);
                            }));
        std::remove(receive::kReceiveLogName);
        {
            receive::ReceiveLogBuffer slice;
            stages.emplace_back("receive::ReceiveLogBuffer, slices of 512 records, per record",
                                TimePer(n / 512, [&] {
                                    for (int i = 0; i < 512; ++i)
                                        slice.Add(stamp, binding.SenderAddress, 16520, text);
                                    slice.Flush();
                                }) / 512);
            std::remove(receive::kReceiveLogName);
        }
        {
            const int fd = ::open("append.txt", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
            const QByteArray record =
                receive::FormatRecord(stamp, binding.SenderAddress, 16520, text);
            stages.emplace_back(
                "for comparison: write() of a record to a file kept open", TimePer(n, [&] {
                    (void)!::write(fd, record.constData(), static_cast<size_t>(record.size()));
                }));
            ::close(fd);
            std::remove("append.txt");
        }
    }
    stages.emplace_back("whole handler IdUDPServer1UDPRead, log off", TimePer(n, [&] {
                            form->IdUDPServer1UDPRead(*form->IdUDPServer1, payload, binding);
                        }));
    if (inScratch) {
        form->CheckBoxWriteLog->setChecked(true);
        stages.emplace_back("whole handler IdUDPServer1UDPRead, log on", TimePer(n / 4, [&] {
                                form->IdUDPServer1UDPRead(*form->IdUDPServer1, payload, binding);
                            }));
        form->CheckBoxWriteLog->setChecked(false);
        std::remove(receive::kReceiveLogName);
        (void)!chdir(home);
    }
    stages.emplace_back("MemoRecv viewport repaint() (paint and flush to X)",
                        TimePer(200, [&] { form->MemoRecv->viewport()->repaint(); }));
    {
        QImage image(form->MemoRecv->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
        stages.emplace_back("MemoRecv viewport painted into an image (no flush)",
                            TimePer(200, [&] { form->MemoRecv->viewport()->render(&image); }));
    }
    stages.emplace_back("ButtonLogClear repaint() (paint and flush to X)",
                        TimePer(200, [&] { form->ButtonLogClear->repaint(); }));
    stages.emplace_back("Label5 repaint() (paint and flush to X)",
                        TimePer(200, [&] { form->Label5->repaint(); }));
    stages.emplace_back("Timer1Timer (rate label)", TimePer(2000, [&] {
                            form->PacketCount = 12345;
                            form->Timer1Timer(form->Timer1);
                        }));

    std::printf("| stage (UI thread unless said) | ns per call |\n|---|--:|\n");
    for (const auto& [name, ns] : stages)
        std::printf("| %s | %s |\n", name.c_str(), Fixed(ns, 0).c_str());

    PrintLinearCosts(*form);

    // How many datagrams a socket with the default buffer holds while its
    // reader is away, and for how long that covers a pause at the paced rate.
    {
        const int rx = BindUdp("127.0.0.1", 0);
        const int tx = BindUdp("127.0.0.1", 0);
        sockaddr_in to{};
        socklen_t len = sizeof to;
        ::getsockname(rx, reinterpret_cast<sockaddr*>(&to), &len);
        int rcvbuf = 0;
        socklen_t optLen = sizeof rcvbuf;
        ::getsockopt(rx, SOL_SOCKET, SO_RCVBUF, &rcvbuf, &optLen);
        for (int i = 0; i < 5000; ++i)
            ::sendto(tx, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&to),
                     sizeof to);
        char buf[8192];
        int held = 0;
        while (::recv(rx, buf, sizeof buf, MSG_DONTWAIT) >= 0)
            ++held;
        std::printf("\nA socket with the default buffer (SO_RCVBUF reads %d) holds %d datagrams of "
                    "%d bytes "
                    "while nobody reads: %s ms at %s/s.\n",
                    rcvbuf, held, kPayloadSize, Fixed(1000.0 * held / o.rate, 1).c_str(),
                    Group(static_cast<std::uint64_t>(o.rate)).c_str());
        ::close(rx);
        ::close(tx);
    }
    std::fflush(stdout);
    return 0;
}

int Usage() {
    std::fprintf(
        stderr,
        "usage: tolvane-bench load|memory|stages [--burst N] [--senders N] [--rate N] "
        "[--seconds S] [--datagrams N] [--loads burst,paced,ports,overload] [--scratch DIR]\n");
    return 2;
}

} // namespace
} // namespace bench

int main(int argc, char** argv) {
    using namespace bench;
    Options o;
    if (argc < 2)
        return Usage();
    o.mode = argv[1];
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const char* value = argv[i + 1];
        if (key == "--burst")
            o.burst = std::stoull(value);
        else if (key == "--senders")
            o.senders = std::max(1, std::stoi(value));
        else if (key == "--rate")
            o.rates = {o.rate = std::stod(value)};
        else if (key == "--seconds")
            o.seconds = std::stod(value);
        else if (key == "--datagrams")
            o.datagrams = std::stoull(value);
        else if (key == "--loads")
            o.loads = value;
        else if (key == "--scratch")
            o.scratch = value;
        else
            return Usage();
    }
    if (o.scratch.empty()) {
        char tmpl[] = "/tmp/tolvane-bench-XXXXXX";
        if (!mkdtemp(tmpl))
            return 1;
        o.scratch = tmpl;
    }
    TimedApplication application(argc, argv);
    // An error dialog would stop the run: report it and give up instead.
    app::SetErrorSink([](const QString& text, const QString&) {
        std::fprintf(stderr, "the window reported: %s\n", text.toLocal8Bit().constData());
        failed = true;
    });
    try {
        if (o.mode == "load")
            return RunLoad(o);
        if (o.mode == "memory")
            return RunMemory(o);
        if (o.mode == "stages")
            return RunStages(o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tolvane-bench: %s\n", e.what());
        return 1;
    }
    return Usage();
}
