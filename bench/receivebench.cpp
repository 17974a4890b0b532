// The receive benchmark. bench/run.sh runs it inside a private network
// namespace with its own Xvfb; every datagram goes to 127.0.0.1.
//   tolvane-bench load [options]    bare loop and window: a burst, paced rates, a short
//                                   burst over the three ports, an overload
//   tolvane-bench memory [options]  memory per memo line with the line limit off
//   tolvane-bench stages [options]  the window's cost per datagram, stage by stage
//   tolvane-bench queue [options]   the receive queue: six senders to random ports, the
//                                   window's thread paused, long lines; the host's hand-over
//   tolvane-bench cpu [options]     processor time per datagram of the window and of
//                                   tolvane-cli listen beside a bare loop's, paced rates
//                                   over the three ports; both with no traffic
// Options: --burst N --senders N --rate N --seconds S --datagrams N --scratch DIR
//          --loads burst,paced,ports,overload (which loads to run; all by default)
//          cpu: --cpu-rates N,N,... --runs N --idle-seconds S --cli PATH (tolvane-cli,
//          by default the one of this build folder); --seconds S for each rate (3)
#include "common.h"

#include "app/errordialog.h"

#include <algorithm>
#include <cstdio>
#include <stdlib.h>
#include <string>

namespace bench {
namespace {

int Usage() {
    std::fprintf(
        stderr,
        "usage: tolvane-bench load|memory|stages|queue|cpu [--burst N] [--senders N] [--rate N] "
        "[--seconds S] [--datagrams N] [--loads burst,paced,ports,overload] [--scratch DIR] "
        "[--cpu-rates N,N,...] [--runs N] [--idle-seconds S] [--cli PATH]\n");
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
            o.seconds = o.cpuSeconds = std::stod(value);
        else if (key == "--cpu-rates") {
            o.cpuRates.clear();
            std::size_t at = 0;
            const std::string list = value;
            while (at < list.size()) {
                const std::size_t comma = std::min(list.find(',', at), list.size());
                o.cpuRates.push_back(std::stod(list.substr(at, comma - at)));
                at = comma + 1;
            }
            if (o.cpuRates.empty())
                return Usage();
        } else if (key == "--runs")
            o.runs = std::max(1, std::stoi(value));
        else if (key == "--idle-seconds")
            o.idleSeconds = std::stod(value);
        else if (key == "--cli")
            o.cli = value;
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
        if (o.mode == "queue")
            return RunQueue(o);
        if (o.mode == "memory")
            return RunMemory(o);
        if (o.mode == "stages")
            return RunStages(o);
        if (o.mode == "cpu")
            return RunCpu(o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tolvane-bench: %s\n", e.what());
        return 1;
    }
    return Usage();
}
