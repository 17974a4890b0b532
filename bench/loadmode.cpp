// The load mode: the bare loop and the window under a burst, paced rates, a
// short burst over the three ports and an overload, log off and on.
#include "common.h"
#include "load.h"
#include "loadrows.h"
#include "probes.h"

#include "app/form1.h"
#include "net/receivequeue.h"
#include "receive/receivelog.h"

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace bench {
namespace {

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

} // namespace

Row RunWindow(TForm1& form, WindowProbe& probe, const SendPlan& plan, bool logOn, int pauseMs) {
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
    row.rssBeforeKiB = VmRssKiB();
    const net::ReceiveQueue* queue = &form.IdUDPServer1->Queue();
    const std::uint64_t outOfOrderBefore = queue->OutOfOrder();
    App()->StartTiming();
    Senders senders(plan);
    senders.Start();
    // The window's thread stopped, as by a slow machine or a debugger. The
    // timer outlives the load: the timing describes each receiver afterwards.
    QTimer pause;
    pause.setObjectName(QStringLiteral("bench pause"));
    pause.setSingleShot(true);
    QObject::connect(&pause, &QTimer::timeout, [pauseMs] {
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    });
    if (pauseMs > 0)
        pause.start(500);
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
    row.outOfOrder = queue->OutOfOrder() - outOfOrderBefore;
    row.handOverMs = static_cast<double>(queue->HandOverNs()) / 1e6;
    row.slowest = App()->StopTiming(1000);
    for (const auto& e : row.slowest) {
        row.busyMs += e.what.rfind("(within)", 0) == 0 ? 0 : e.totalMs;
        if (e.what.find("receive queue") != std::string::npos)
            row.longestSliceMs = std::max(row.longestSliceMs, e.maxMs);
        if (e.what.find("Paint") != std::string::npos &&
            e.what.find("MemoRecv") != std::string::npos) {
            row.paintTotalMs += e.totalMs;
            row.paintMaxMs = std::max(row.paintMaxMs, e.maxMs);
        }
    }
    if (row.slowest.size() > 8)
        row.slowest.resize(8);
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

} // namespace bench
