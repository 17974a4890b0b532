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

    double Rate() const { return seconds > 0 ? static_cast<double>(received) / seconds : 0; }
};

SendPlan BurstPlan(const Options& o);
SendPlan PacedPlan(const Options& o, double rate, double seconds);
// A short burst over the three ports, as a node scan's replies come.
SendPlan PortsBurstPlan(const Options& o);
// "burst 400,000", "paced 50,000/s for 5 s", "10,000 over 3 ports in 30 ms".
std::string LoadName(const SendPlan& p);

// The bare receive loop on the plan's port (or its three ports).
Row RunBare(const SendPlan& plan);

void PrintSettings(const Options& o);
// Rows of one load are compared with that load's bare row.
void PrintLoadTable(const std::vector<Row>& rows);
void PrintDiagnostics(const std::vector<Row>& rows);

} // namespace bench
