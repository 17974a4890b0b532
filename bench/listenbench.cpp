// tolvane-cli listen against the bare receive loop, on the burst of the
// window's row (400,000 datagrams from 4 sender threads, as fast as they go)
// with the log to a file on: `listen --ports 16520 --format record --output
// FILE`. bench/listen.sh runs it inside a private network namespace; every
// datagram goes to 127.0.0.1. The bare loop and listen take turns, several
// runs each; the table gives every run, then the median and the spread of
// the ratios.
//   tolvane-bench-listen --cli PATH [--burst N] [--senders N] [--runs N] [--scratch DIR]
#include "load.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Measures both receivers on an identical burst and reports one as a ratio of the other. Run calls
// RunBare and RunListen alternately, and each gives back a Result in the same terms, so the two
// can be divided. Both use port 16520, so each closes its socket or ends its child before it
// returns. The child is watched from outside, through the kernel's socket table, its status file
// and the growth of its output, and that output is then checked line by line.
extern char** environ;

namespace bench {
namespace {

struct Options {
    std::string cli;
    std::uint64_t burst = 400'000;
    int senders = 4;
    int runs = 5;
    std::string scratch = "/tmp";
};

struct Result {
    std::uint64_t offered = 0;
    std::uint64_t received = 0;
    std::uint64_t kernelDrops = 0;
    double seconds = 0; // first datagram sent to last received (listen: last written)
    // The bare loop does not look at sequence numbers and sets this equal to received. For listen
    // it leaves out repeats and broken lines, and Run builds the count ratio on it.
    std::uint64_t distinct = 0;
    std::uint64_t malformed = 0;
    long peakRssKiB = 0;
    // For example 400,000 datagrams in 0.8 s are 500,000 a second. A time of zero or less gives 0
    // instead of a division by it.
    double Rate() const { return seconds > 0 ? static_cast<double>(received) / seconds : 0; }
};

SendPlan Burst(const Options& o) {
    SendPlan p;
    p.senders = o.senders;
    p.count = o.burst;
    // Stops the senders before the receivers give up, whose own limits are 25 s and 40 s.
    p.limitSeconds = 20;
    return p;
}

Result RunBare(const Options& o) {
    // Bound before the senders start, so whatever is lost is lost by a full buffer and not for
    // want of a socket.
    const int fd = BindUdp("0.0.0.0", 16520);
    const UdpCounters before = ReadUdpCounters();
    Senders senders(Burst(o));
    senders.Start();
    const BareResult r = BareReceive(fd, senders, 300, 25);
    const SendResult s = senders.Wait();
    const UdpCounters after = ReadUdpCounters();
    ::close(fd);
    Result out;
    out.offered = s.offered;
    out.received = out.distinct = r.received;
    out.kernelDrops = after.rcvbufErrors - before.rcvbufErrors;
    // Ends at the last datagram, so the quiet wait that closes the loop does not lower the rate.
    out.seconds = Seconds(r.last - s.first);
    return out;
}

bool PortBound(int port) {
    std::ifstream udp("/proc/net/udp");
    char local[16];
    // 16520 is 4088 in hex, so the text looked for is ":4088 ", the way the kernel's table writes
    // a port. A socket of any process matches, so RunBare must have closed its own before the
    // child is awaited.
    std::snprintf(local, sizeof local, ":%04X ", port);
    std::string line;
    while (std::getline(udp, line)) {
        if (line.find(local) != std::string::npos)
            return true;
    }
    return false;
}

long FileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

long PeakRssKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        // VmHWM is the peak resident size so far. From "VmHWM:   5120 kB" the first six characters
        // are cut, and stol skips the blanks and stops at the unit, giving 5120.
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

Result RunListen(const Options& o) {
    const std::string out = o.scratch + "/listen-records.txt";
    std::remove(out.c_str());
    std::vector<std::string> args = {o.cli,      "listen", "--ports",  "16520",
                                     "--format", "record", "--output", out};
    std::vector<char*> argv;
    // By reference, since argv has to point into the strings of args themselves.
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, o.cli.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start " + o.cli);
    const auto started = Clock::now();
    // Sending before the child has its socket would count its start-up as loss.
    while (!PortBound(16520)) {
        if (Clock::now() - started > std::chrono::seconds(10))
            throw std::runtime_error("tolvane-cli did not bind 16520");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    const UdpCounters before = ReadUdpCounters();
    Senders senders(Burst(o));
    senders.Start();
    // The file grows with every slice written; the load is over when the
    // senders are done and it has not grown for 300 ms.
    long size = 0;
    // Moves only when the size changes, so after the loop it still marks the last write seen, not
    // the moment the loop ended.
    Clock::time_point lastGrowth = Clock::now();
    while (true) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto now = Clock::now();
        const long s = FileSize(out);
        if (s != size) {
            size = s;
            lastGrowth = now;
        }
        if (senders.Done() && now - lastGrowth > std::chrono::milliseconds(300))
            break;
        // Counted from the start of the child, not of the load. Binding may take up to 10 s of it,
        // which still leaves 30 s for senders that stop after 20.
        if (now - started > std::chrono::seconds(40))
            break;
    }
    const SendResult sent = senders.Wait();
    const UdpCounters after = ReadUdpCounters();
    Result r;
    // Read before the signal, because a process that has exited no longer reports its memory.
    r.peakRssKiB = PeakRssKiB(pid);
    ::kill(pid, SIGTERM);
    // The child is waited for before its file is read, so what it writes on the way out is counted
    // too, and the port is free for the next RunBare.
    int status = 0;
    ::waitpid(pid, &status, 0);

    r.offered = sent.offered;
    r.kernelDrops = after.rcvbufErrors - before.rcvbufErrors;
    // Leaves out the 300 ms of quiet. The end is seen by looking about every millisecond, so it is
    // no finer than that.
    r.seconds = Seconds(lastGrowth - sent.first);
    // Every line must be a whole record of a datagram, each datagram once.
    std::vector<bool> seen(o.burst + 1);
    std::ifstream in(out, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        // Counts every line, broken and repeated ones included: lines for 7, 7 and 8 make 3
        // received and 2 distinct.
        ++r.received;
        const std::int64_t seq = ParseSequence(line.data(), line.size());
        // getline has taken the newline off, so a whole record still ends in a carriage return and
        // one cut short does not. The table has burst + 1 places, so numbering from 0 or from 1
        // fits, and a larger number is rejected before it is used as an index.
        if (seq < 0 || line.empty() || line.back() != '\r' ||
            static_cast<std::uint64_t>(seq) >= seen.size()) {
            ++r.malformed;
            continue;
        }
        if (!seen[static_cast<std::size_t>(seq)]) {
            seen[static_cast<std::size_t>(seq)] = true;
            ++r.distinct;
        }
    }
    std::remove(out.c_str());
    return r;
}

// Sorts its own copy, so the caller's list keeps the order of the runs.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int Run(const Options& o) {
    std::printf("machine: %ld cores, load average %s (shared: other builds and tests may run), "
                "net.core.rmem_default=%s\n",
                sysconf(_SC_NPROCESSORS_ONLN), SysValue("/proc/loadavg").substr(0, 14).c_str(),
                SysValue("/proc/sys/net/core/rmem_default").c_str());
    std::printf("load: burst %s, %d-byte DATA datagrams to 127.0.0.1:16520 from %d sender "
                "threads; listen writes each record to a file (--format record --output)\n\n",
                Group(o.burst).c_str(), kPayloadSize, o.senders);
    std::printf("| run | receiver | offered | received | distinct (malformed) | kernel drops | "
                "received/s | received to bare | ratio to bare | peak RSS MiB |\n");
    std::printf("|--:|---|--:|--:|--:|--:|--:|--:|--:|--:|\n");
    std::vector<double> countRatios, rateRatios;
    for (int run = 1; run <= o.runs; ++run) {
        // The two follow each other directly, so a change in the machine's load tends to reach
        // both sides of a ratio.
        const Result bare = RunBare(o);
        const Result listen = RunListen(o);
        // With 380,000 distinct records against 400,000 datagrams this is 0.95. A bare loop that
        // received nothing gives 0.
        const double countRatio = bare.received ? static_cast<double>(listen.distinct) /
                                                      static_cast<double>(bare.received)
                                                : 0;
        const double rateRatio = bare.Rate() > 0 ? listen.Rate() / bare.Rate() : 0;
        countRatios.push_back(countRatio);
        rateRatios.push_back(rateRatio);
        std::printf("| %d | bare recvfrom loop | %s | %s | - | %s | %s | 1.00 | 1.00 | - |\n", run,
                    Group(bare.offered).c_str(), Group(bare.received).c_str(),
                    Group(bare.kernelDrops).c_str(),
                    Group(static_cast<std::uint64_t>(bare.Rate())).c_str());
        std::printf("| %d | tolvane-cli listen, log to a file | %s | %s | %s (%s) | %s | %s | %s | "
                    "%s | %s |\n",
                    run, Group(listen.offered).c_str(), Group(listen.received).c_str(),
                    Group(listen.distinct).c_str(), Group(listen.malformed).c_str(),
                    Group(listen.kernelDrops).c_str(),
                    Group(static_cast<std::uint64_t>(listen.Rate())).c_str(),
                    Fixed(countRatio, 2).c_str(), Fixed(rateRatio, 2).c_str(),
                    Fixed(static_cast<double>(listen.peakRssKiB) / 1024.0, 1).c_str());
        // Shows each run as it finishes, also when stdout is a file or a pipe and would be held
        // back.
        std::fflush(stdout);
    }
    // The iterators are dereferenced below, so the lists must not be empty; main raises the number
    // of runs to at least 1.
    const auto [cmin, cmax] = std::minmax_element(countRatios.begin(), countRatios.end());
    const auto [rmin, rmax] = std::minmax_element(rateRatios.begin(), rateRatios.end());
    std::printf("\nOver %d runs, listen to the bare loop: received %s (median; %s to %s), "
                "received/s %s (median; %s to %s).\n",
                o.runs, Fixed(Median(countRatios), 2).c_str(), Fixed(*cmin, 2).c_str(),
                Fixed(*cmax, 2).c_str(), Fixed(Median(rateRatios), 2).c_str(),
                Fixed(*rmin, 2).c_str(), Fixed(*rmax, 2).c_str());
    return 0;
}

int Usage() {
    std::fprintf(stderr, "usage: tolvane-bench-listen --cli PATH [--burst N] [--senders N] "
                         "[--runs N] [--scratch DIR]\n");
    return 2;
}

} // namespace
} // namespace bench

int main(int argc, char** argv) {
    using namespace bench;
    Options o;
    // Options come as a name and its value, and the bound keeps argv[i + 1] inside the arguments.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const char* value = argv[i + 1];
        if (key == "--cli")
            o.cli = value;
        else if (key == "--burst")
            o.burst = std::stoull(value);
        else if (key == "--senders")
            o.senders = std::max(1, std::stoi(value));
        else if (key == "--runs")
            o.runs = std::max(1, std::stoi(value));
        else if (key == "--scratch")
            o.scratch = value;
        else
            return Usage();
    }
    // The only option without a default, as there is nothing to measure without the program's
    // path.
    if (o.cli.empty())
        return Usage();
    // RunListen throws when the child cannot be started or does not bind in time; that ends with
    // 1, while wrong arguments end with 2.
    try {
        return Run(o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tolvane-bench-listen: %s\n", e.what());
        return 1;
    }
}
