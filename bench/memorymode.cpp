// The memory mode: memory per memo line with the line limit off.
#include "common.h"
#include "load.h"
#include "probes.h"

#include "app/form1.h"
#include "ui/linememo.h"
#include "ui/spinedit.h"

#include <cstdio>

namespace bench {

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

} // namespace bench
