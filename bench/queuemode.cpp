// The queue mode: what the receive queue must stand. Six senders to random
// ones of the three ports as fast as they go, against a bare poll + recvmmsg
// loop over the same three sockets; the window's thread stopped for a second
// at 100,000/s and at 50,000/s; lines of 8,192 bytes against lines of 150 at 3,000/s; and
// the host's hand-over time, from stamping a datagram to putting it in its
// socket, which the queue's arrival order waits for.
#include "common.h"
#include "load.h"
#include "loadrows.h"
#include "probes.h"

#include "app/form1.h"
#include "net/receivequeue.h"
#include "receive/receivelog.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace bench {
namespace {

std::int64_t RealNs() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

struct HandOver {
    std::uint64_t received = 0;
    std::uint64_t late = 0; // not in the socket at a look begun after its stamp
    std::vector<std::int64_t> lags;
};

// A socket looked into without pause while the plan's senders send to it:
// for each datagram, how long after its stamp a look that found the socket
// empty began. The longest of these is the hand-over time seen.
HandOver MeasureHandOver(const SendPlan& plan) {
    HandOver h;
    const int fd = BindUdp("0.0.0.0", plan.port);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    Senders senders(plan);
    senders.Start();
    std::int64_t lastEmpty = 0;
    char buf[8192];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    const auto start = Clock::now();
    auto quietSince = start;
    while (true) {
        iovec iov{buf, sizeof buf};
        msghdr m{};
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        const std::int64_t begun = RealNs();
        if (::recvmsg(fd, &m, MSG_DONTWAIT) < 0) {
            lastEmpty = begun;
            const auto now = Clock::now();
            if (senders.Done() && now - quietSince > std::chrono::milliseconds(200))
                break;
            if (now - start > std::chrono::duration<double>(plan.limitSeconds + 5))
                break;
            continue;
        }
        quietSince = Clock::now();
        ++h.received;
        for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS)
                continue;
            timespec ts{};
            std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
            const std::int64_t stamp =
                static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
            if (lastEmpty > stamp) {
                ++h.late;
                h.lags.push_back(lastEmpty - stamp);
            }
        }
    }
    senders.Wait();
    ::close(fd);
    std::sort(h.lags.begin(), h.lags.end());
    return h;
}

std::string Us(std::int64_t ns) {
    return Fixed(static_cast<double>(ns) / 1000, 1);
}

void PrintHandOver(const std::vector<std::pair<std::string, HandOver>>& runs) {
    std::printf("\nThe host's hand-over: datagrams found missing from their socket by a look "
                "begun after their stamp, and by how long (the queue waits %s us).\n\n",
                Us(net::ReceiveQueue::kHandOverNs).c_str());
    std::printf("| load | received | seen late | median us | 99th percentile us | 99.99th us | "
                "longest us | over 100 us | over 1 ms |\n");
    std::printf("|---|--:|--:|--:|--:|--:|--:|--:|--:|\n");
    for (const auto& [name, h] : runs) {
        const auto at = [&](double q) {
            return h.lags.empty() ? std::string("-")
                                  : Us(h.lags[static_cast<std::size_t>(
                                        q * static_cast<double>(h.lags.size() - 1))]);
        };
        const auto over = [&](std::int64_t ns) {
            return Group(static_cast<std::uint64_t>(
                h.lags.end() - std::upper_bound(h.lags.begin(), h.lags.end(), ns)));
        };
        std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", name.c_str(),
                    Group(h.received).c_str(), Group(h.late).c_str(), at(0.5).c_str(),
                    at(0.99).c_str(), at(0.9999).c_str(),
                    h.lags.empty() ? "-" : Us(h.lags.back()).c_str(), over(100'000).c_str(),
                    over(1'000'000).c_str());
    }
}

void PrintQueueTable(const std::vector<Row>& rows) {
    std::printf("| load | receiver | log | offered | received | received to bare | kernel drops | "
                "out of arrival order (hand-over waited ms) | longest slice ms | longest Timer1 "
                "interval ms | UI thread busy ms | memo paints ms total / longest | VmRSS MiB "
                "before / peak |\n");
    std::printf("|---|---|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|\n");
    for (const Row& r : rows) {
        const Row* bare = nullptr;
        for (const Row& b : rows)
            if (b.load == r.load && b.log == "-")
                bare = &b;
        const double ratio = bare && bare->received > 0 ? static_cast<double>(r.received) /
                                                              static_cast<double>(bare->received)
                                                        : 0;
        const bool window = r.log != "-";
        const std::string order =
            window ? Group(r.outOfOrder) + " (" + Fixed(r.handOverMs, 1) + ")" : "-";
        const std::string paints =
            window ? Fixed(r.paintTotalMs, 0) + " / " + Fixed(r.paintMaxMs, 1) : "-";
        std::printf(
            "| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", r.load.c_str(),
            r.receiver.c_str(), r.log.c_str(), Group(r.offered).c_str(), Group(r.received).c_str(),
            window ? Fixed(ratio, 2).c_str() : "1.00", Group(r.kernelDrops).c_str(), order.c_str(),
            window ? Fixed(r.longestSliceMs, 1).c_str() : "-",
            r.tickGapMs ? Fixed(*r.tickGapMs, 0).c_str() : "-",
            window ? Fixed(r.busyMs, 0).c_str() : "-", paints.c_str(),
            (Mib(r.rssBeforeKiB ? r.rssBeforeKiB : r.rssKiB) + " / " + Mib(r.peakRssKiB)).c_str());
    }
    std::fflush(stdout);
}

} // namespace

int RunQueue(const Options& o) {
    PrintSettings(o);
    const auto wanted = [&](const char* name) {
        return o.loads == "burst,paced,ports,overload" || o.loads.find(name) != std::string::npos;
    };
    SendPlan flood;
    flood.senders = 6;
    flood.count = o.burst;
    flood.ports = 3;
    flood.randomPorts = true;
    flood.limitSeconds = 20;
    // Datagrams of 8,192 bytes over the three ports at 10,000/s from six
    // senders, with the log on: the slice's end writes 8 KiB a record, which
    // the slice's time counts.
    SendPlan longFlood = PacedPlan(o, 10'000, 2);
    longFlood.size = 8192;
    longFlood.senders = 6;
    longFlood.ports = 3;
    longFlood.randomPorts = true;
    SendPlan paused = PacedPlan(o, 100'000, 3);
    // The same stop at a rate the bare loop keeps up with on a busy machine.
    SendPlan pausedSlower = PacedPlan(o, 50'000, 3);
    SendPlan longLines = PacedPlan(o, 3'000, 5);
    longLines.size = 8192;
    const SendPlan shortLines = PacedPlan(o, 3'000, 5);
    // Order across the ports at a working rate and at a high one.
    SendPlan slow = PacedPlan(o, 2'000, 5);
    slow.senders = 6;
    slow.ports = 3;
    slow.randomPorts = true;
    SendPlan fast = PacedPlan(o, 50'000, 5);
    fast.senders = 6;
    fast.ports = 3;
    fast.randomPorts = true;
    // A fast flood on one port with a working rate on another beside it:
    // 200,000/s to 16520 and 2,000/s to 16521.
    SendPlan side = PacedPlan(o, 202'000, 3);
    side.senders = 6;
    side.sideEvery = 101;

    std::vector<Row> rows;
    std::vector<std::pair<std::string, HandOver>> handOvers;
    if (wanted("handover")) {
        SendPlan one = BurstPlan(o);
        one.senders = 1;
        one.count = 300'000;
        SendPlan six = BurstPlan(o);
        six.senders = 6;
        six.count = 600'000;
        SendPlan paced = PacedPlan(o, 50'000, 4);
        paced.senders = 6;
        for (const SendPlan& p : {one, six, paced})
            handOvers.emplace_back(LoadName(p), MeasureHandOver(p));
    }
    if (wanted("flood")) {
        rows.push_back(RunBare(flood, true));
        rows.push_back(RunBare(longFlood, true));
    }
    if (wanted("order")) {
        rows.push_back(RunBare(slow, true));
        rows.push_back(RunBare(fast, true));
        rows.push_back(RunBare(side, true));
    }
    if (wanted("pause")) {
        rows.push_back(RunBare(paused));
        rows.push_back(RunBare(pausedSlower));
    }
    if (wanted("long")) {
        rows.push_back(RunBare(shortLines));
        rows.push_back(RunBare(longLines));
    }
    auto form = ShowWindow();
    if (!form)
        return 1;
    WindowProbe probe(*form);
    // A burst first, as in the load mode: the window's first load is not the one measured.
    RunWindow(*form, probe, BurstPlan(o), false);
    if (wanted("flood"))
        rows.push_back(RunWindow(*form, probe, flood, false));
    if (wanted("order")) {
        rows.push_back(RunWindow(*form, probe, slow, false));
        rows.push_back(RunWindow(*form, probe, fast, false));
        rows.push_back(RunWindow(*form, probe, side, false));
    }
    if (wanted("pause")) {
        rows.push_back(RunWindow(*form, probe, paused, false, 1000));
        rows.push_back(RunWindow(*form, probe, pausedSlower, false, 1000));
    }
    if (wanted("long")) {
        rows.push_back(RunWindow(*form, probe, shortLines, false));
        rows.push_back(RunWindow(*form, probe, longLines, false));
    }
    if (wanted("flood")) {
        char home[4096];
        if (!getcwd(home, sizeof home) || chdir(o.scratch.c_str()) != 0)
            return 1;
        rows.push_back(RunWindow(*form, probe, flood, true));
        rows.push_back(RunWindow(*form, probe, longFlood, true));
        form->CheckBoxWriteLog->setChecked(false);
        if (chdir(home) != 0)
            return 1;
    }
    std::vector<std::string> order;
    for (const Row& r : rows)
        if (std::find(order.begin(), order.end(), r.load) == order.end())
            order.push_back(r.load);
    const auto rank = [&](const Row& r) { return std::find(order.begin(), order.end(), r.load); };
    std::stable_sort(rows.begin(), rows.end(),
                     [&](const Row& a, const Row& b) { return rank(a) < rank(b); });
    PrintQueueTable(rows);
    if (!handOvers.empty())
        PrintHandOver(handOvers);
    return 0;
}

} // namespace bench
