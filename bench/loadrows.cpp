#include "loadrows.h"

#include "net/receivequeue.h"

#include <QtGlobal>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace bench {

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
    const std::string size =
        p.size != kPayloadSize ? " of " + Group(static_cast<std::uint64_t>(p.size)) + " bytes" : "";
    if (p.ports > 1 && p.randomPorts)
        return Group(p.count) + size + " to random ports from " + std::to_string(p.senders) +
               " senders" +
               (p.rate > 0 ? " at " + Group(static_cast<std::uint64_t>(p.rate)) + "/s" : "");
    if (p.ports > 1)
        return Group(p.count) + " over 3 ports in " + Fixed(seconds * 1000, 0) + " ms";
    if (p.rate > 0 && p.sideEvery > 0)
        return "paced " + Group(static_cast<std::uint64_t>(p.rate)) + "/s for " +
               Fixed(seconds, 0) + " s, 1 in " + std::to_string(p.sideEvery) +
               " to 16521, the rest to 16520";
    if (p.rate > 0)
        return "paced " + Group(static_cast<std::uint64_t>(p.rate)) + "/s for " +
               Fixed(seconds, 0) + " s" + size;
    return "burst " + Group(p.count);
}

Row RunBare(const SendPlan& plan, bool mmsg) {
    Row row;
    row.load = LoadName(plan);
    row.receiver = "bare recvfrom loop";
    row.log = "-";
    std::vector<int> fds;
    if (plan.ports > 1) {
        row.receiver = mmsg ? "bare poll + recvmmsg loop" : "bare poll + recvfrom loop";
        for (int port : kUecsPorts)
            fds.push_back(BindUdp("0.0.0.0", port));
    } else if (plan.sideEvery > 0) {
        row.receiver = mmsg ? "bare poll + recvmmsg loop" : "bare poll + recvfrom loop";
        fds.push_back(BindUdp("0.0.0.0", plan.port));
        fds.push_back(BindUdp("0.0.0.0", kUecsPorts[1]));
    } else {
        fds.push_back(BindUdp("0.0.0.0", plan.port));
    }
    const UdpCounters before = ReadUdpCounters();
    Senders senders(plan);
    senders.Start();
    const BareResult r = fds.size() > 1
                             ? (mmsg ? BareReceiveManyMmsg(fds, senders, 300, plan.limitSeconds + 5)
                                     : BareReceiveMany(fds, senders, 300, plan.limitSeconds + 5))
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

} // namespace bench
