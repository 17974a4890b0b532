// The receive benchmark. bench/run.sh runs it inside a private network
// namespace with its own Xvfb; every datagram goes to 127.0.0.1.
//   tolvane-bench load [options]    bare loop and window: a burst, paced rates, a short
//                                   burst over the three ports, an overload
//   tolvane-bench memory [options]  memory per memo line with the line limit off
//   tolvane-bench stages [options]  the window's cost per datagram, stage by stage
//   tolvane-bench queue [options]   the receive queue: six senders to random ports, the
//                                   window's thread paused, long lines; the host's hand-over
// Options: --burst N --senders N --rate N --seconds S --datagrams N --scratch DIR
//          --loads burst,paced,ports,overload (which loads to run; all by default)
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
        "usage: tolvane-bench load|memory|stages|queue [--burst N] [--senders N] [--rate N] "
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
        if (o.mode == "queue")
            return RunQueue(o);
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
