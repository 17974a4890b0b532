#pragma once

// The rows of the load table: the plans of the loads, the bare receive loop's
// run of one, and the tables printed from the rows.
#include "common.h"
#include "load.h"
#include "probes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class TForm1;

namespace bench {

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
    // The receive queue's slices (the wake's deliveries) and the memo's paints.
    double longestSliceMs = 0;
    double paintTotalMs = 0;
    double paintMaxMs = 0;
    double busyMs = 0;            // every delivery of the UI thread's event loop
    long rssBeforeKiB = 0;        // VmRSS when the load began
    std::uint64_t outOfOrder = 0; // handed on after a datagram stamped later
    double handOverMs = 0;        // the hand-over time the queue waits for, after the load

    double Rate() const { return seconds > 0 ? static_cast<double>(received) / seconds : 0; }
};

SendPlan BurstPlan(const Options& o);
SendPlan PacedPlan(const Options& o, double rate, double seconds);
// A short burst over the three ports, as a node scan's replies come.
SendPlan PortsBurstPlan(const Options& o);
// "burst 400,000", "paced 50,000/s for 5 s", "10,000 over 3 ports in 30 ms".
std::string LoadName(const SendPlan& p);

// The bare receive loop on the plan's port (or its three ports; with mmsg
// receiving with recvmmsg).
Row RunBare(const SendPlan& plan, bool mmsg = false);

// The window under the plan's load, the log on or off; with pauseMs its
// thread is stopped that long, from 500 ms into the load.
Row RunWindow(TForm1& form, WindowProbe& probe, const SendPlan& plan, bool logOn, int pauseMs = 0);

void PrintSettings(const Options& o);
// Rows of one load are compared with that load's bare row.
void PrintLoadTable(const std::vector<Row>& rows);
void PrintDiagnostics(const std::vector<Row>& rows);

} // namespace bench
