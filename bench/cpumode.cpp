// The cpu mode: the processor time each datagram costs the whole program, all
// its threads, under paced loads over the three ports, beside what it costs a
// bare poll + recvmmsg loop on the same load in the same run; and the
// program's processor time with no traffic at all. The program is the window
// (TForm1 in this process, shown, the memo painting; log off and on; and with
// its sockets on the host's default receive buffer) and tolvane-cli listen
// writing records or JSON lines to a file (a child process). With --runs N
// the whole set of rows runs N times, and the tables give the median and the
// lowest and highest of the runs.
#include "common.h"
#include "load.h"
#include "probes.h"
#include "receivebuffer.h"

#include "app/form1.h"
#include "net/endpoint.h"
#include "receive/receivelog.h"

#include <QCheckBox>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

// Takes one set of readings per receiver and turns them into rows that are only compared at the
// end. RunCpu opens the window once, then in each run takes the idle rows and, for every rate,
// hands one SendPlan to the bare loop, the window and the command-line child in turn. All of them
// bind the same three ports, so each must let go of them before the next starts; SetWindowActive
// and the destructor of Listen see to that. A measurement reads its counters before the senders
// start and again once the load has gone quiet, and keeps the difference. PrintTables then pairs
// each row with the bare loop's row of the same load and run.
extern char** environ;

namespace bench {
namespace {

// Also a lookup key: PrintTables finds the divisor of the ratio by this exact text and leaves such
// rows out of the run-by-run table.
constexpr char kBare[] = "bare poll + recvmmsg loop";
constexpr char kWindow[] = "window (TForm1)";
constexpr char kWindowDefault[] = "window, default buffer";
constexpr int kQuietMs = 300; // the load is over this long after the last datagram

struct CpuRow {
    std::string load;
    std::string receiver;
    std::string log;
    std::uint64_t sent = 0;
    std::uint64_t received = 0;
    std::uint64_t drops = 0;
    // Each receiver fills this its own way: the bare loop reports its own figure, the window's is
    // the process's less the senders', and the child's is read by its process id.
    std::int64_t cpuNs = 0;
    int bufferBytes = -1; // the first socket's SO_RCVBUF read back; -1 unknown

    // Per datagram received: what the program spent, including its waits.
    double PerDatagramUs() const {
        // For example 150,000,000 ns over 50,000 datagrams is 150,000 us / 50,000 = 3 us. With
        // nothing received the result is 0, which PrintTables takes as no usable divisor when it
        // comes from the bare loop.
        return received ? static_cast<double>(cpuNs) / 1000.0 / static_cast<double>(received) : 0;
    }
};

struct IdleRow {
    std::string receiver;
    double seconds = 0;
    std::int64_t cpuNs = 0;
    double Percent() const {
        // Share of one core, so several busy threads can take it past 100. For example 8,000,000
        // ns over 4 s is 0.008 / 4 * 100 = 0.2.
        return seconds > 0 ? static_cast<double>(cpuNs) / 1e9 / seconds * 100 : 0;
    }
};

SendPlan CpuPlan(const Options& o, double rate, double seconds) {
    SendPlan p;
    p.senders = o.senders;
    p.rate = rate;
    // The count carries the duration: 500 a second for 3 s makes 1,500 datagrams, and CpuLoadName
    // divides it back to print the 3 s.
    p.count = static_cast<std::uint64_t>(rate * seconds);
    p.ports = 3;
    // Two seconds of slack over the nominal length. The receivers wait up to 5 s beyond this
    // again, so a 3 s load gives the senders 5 s and the receiver 10 s.
    p.limitSeconds = seconds + 2;
    return p;
}

// The text is more than a label: PrintTables groups rows and finds the bare loop's row by it, so
// all receivers of a load must build it from the same plan.
std::string CpuLoadName(const SendPlan& p) {
    return "paced " + Group(static_cast<std::uint64_t>(p.rate)) + "/s over 3 ports for " +
           Fixed(static_cast<double>(p.count) / p.rate, 0) + " s";
}

// Skips null pointers, so callers can use each element unchecked, and keeps the order of the
// servers, since WindowBuffer reads the first one.
std::vector<net::Endpoint*> Endpoints(TForm1& form) {
    std::vector<net::Endpoint*> out;
    for (net::Endpoint* e : {form.IdUDPServer1, form.IdUDPServer2, form.IdUDPServer3})
        if (e)
            out.push_back(e);
    return out;
}

// Switching off frees the three ports for another receiver in this process or the child; switching
// on must wait until that receiver has closed its sockets.
void SetWindowActive(TForm1& form, bool on) {
    for (net::Endpoint* e : Endpoints(form))
        e->SetActive(on);
}

// Asks the socket itself rather than the endpoint's setting. Without an endpoint or a binding it
// gives -1, which PrintTables leaves out of the buffer column.
int WindowBuffer(TForm1& form) {
    const auto endpoints = Endpoints(form);
    if (endpoints.empty() || endpoints.front()->Bindings().empty())
        return -1;
    return SocketReceiveBuffer(static_cast<int>(endpoints.front()->Bindings().front().Handle()));
}

// Binds all three sockets before the senders start, so no datagram is sent to a port nobody holds.
// The window must be inactive by then, as it uses the same ports.
CpuRow RunBareCpu(const SendPlan& plan) {
    CpuRow row;
    row.load = CpuLoadName(plan);
    row.receiver = kBare;
    row.log = "-";
    std::vector<int> fds;
    for (int port : kUecsPorts)
        fds.push_back(BindUdp("0.0.0.0", port));
    row.bufferBytes = SocketReceiveBuffer(fds.front());
    const UdpCounters before = ReadUdpCounters();
    Senders senders(plan);
    senders.Start();
    const BareResult r = BareReceiveManyMmsg(fds, senders, kQuietMs, plan.limitSeconds + 5);
    const SendResult s = senders.Wait();
    const UdpCounters after = ReadUdpCounters();
    // The window binds these ports again right after this row, so they have to be released here.
    for (int fd : fds)
        ::close(fd);
    row.sent = s.offered;
    row.received = r.received;
    row.drops = after.rcvbufErrors - before.rcvbufErrors;
    row.cpuNs = r.cpuNs;
    return row;
}

// The window under the load. Its processor time is the whole process's over
// the load less the sender threads' own; nothing else of the benchmark runs
// meanwhile but a look every 50 ms and the probe's count after each handler.
CpuRow RunWindowCpu(TForm1& form, WindowProbe& probe, const SendPlan& plan, bool logOn,
                    const char* receiver) {
    CpuRow row;
    row.load = CpuLoadName(plan);
    row.receiver = receiver;
    row.log = logOn ? "on" : "off";
    // Starts the row with no log from an earlier one. The name is relative and resolves to the
    // scratch folder that RunCpu has entered.
    if (logOn)
        std::remove(receive::kReceiveLogName);
    form.CheckBoxWriteLog->setChecked(logOn);
    // Lets the work set off by the checkbox finish before the first readings, so it is not charged
    // to the datagrams.
    Settle(300);
    row.bufferBytes = WindowBuffer(form);

    const UdpCounters before = ReadUdpCounters();
    // The probe lives across all rows and its count keeps running, so only the growth since this
    // point belongs to the row.
    const std::uint64_t receivedBefore = probe.Received();
    const std::int64_t cpuBefore = ProcessCpuNs();
    Senders senders(plan);
    senders.Start();
    auto quietSince = Clock::now();
    RunUntilEvery(
        [&] {
            // While the senders run, the quiet time is held at now, so a slow rate with long gaps
            // cannot end the row early.
            const auto now = Clock::now();
            if (!senders.Done()) {
                quietSince = now;
                return false;
            }
            // Takes the later of the end of sending and the last delivery. If the senders were
            // last seen busy at 3,000 ms and the last datagram was handled at 3,100 ms, the loop
            // ends at the first look after 3,400 ms.
            quietSince = std::max(quietSince, probe.LastDelivered());
            return now - quietSince > std::chrono::milliseconds(kQuietMs);
        },
        50, static_cast<int>((plan.limitSeconds + 5) * 1000));
    // Read straight after the loop, ahead of Wait and the counters, so that their work stays out
    // of the window's figure.
    const std::int64_t cpuAfter = ProcessCpuNs();
    const SendResult s = senders.Wait();
    const UdpCounters after = ReadUdpCounters();
    row.sent = s.offered;
    row.received = probe.Received() - receivedBefore;
    row.drops = after.rcvbufErrors - before.rcvbufErrors;
    // The sender threads belong to this process and are in its reading. If the process grew by 900
    // ms and the senders used 400 ms of it, the window is charged 500 ms.
    row.cpuNs = cpuAfter - cpuBefore - s.cpuNs;
    if (logOn) {
        form.CheckBoxWriteLog->setChecked(false);
        std::remove(receive::kReceiveLogName);
    }
    return row;
}

// Needs the window active and no sender running, which is why RunCpu calls it first in each run.
IdleRow RunWindowIdle(double seconds) {
    IdleRow row;
    row.receiver = "window (TForm1), log off";
    // Settle looks at its condition every 10 ms, and those wake-ups would count as the window's
    // own time, so it ends before the first reading.
    Settle(1000);
    const std::int64_t cpuBefore = ProcessCpuNs();
    const auto start = Clock::now();
    // A plain loop with a single timer to end it, not RunUntil, whose repeated looks would show up
    // in a figure expected to be near zero.
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    row.cpuNs = ProcessCpuNs() - cpuBefore;
    // Divides by the time that really passed, as the timer may fire later than asked.
    row.seconds = Seconds(Clock::now() - start);
    return row;
}

// True once all three ports appear in the kernel's socket table. It cannot tell whose sockets they
// are, so the window's and the bare loop's must be closed before it is used to wait for the child.
bool PortsBound() {
    std::ifstream udp("/proc/net/udp");
    std::string all((std::istreambuf_iterator<char>(udp)), std::istreambuf_iterator<char>());
    for (int port : kUecsPorts) {
        char local[16];
        // The table writes a port as a colon and four upper-case hex digits: 16520 becomes ":4088
        // ". The colon and the trailing space keep the digits from matching inside a longer field.
        std::snprintf(local, sizeof local, ":%04X ", port);
        if (all.find(local) == std::string::npos)
            return false;
    }
    return true;
}

// A missing file gives -1, which differs from the size 0 of an empty one; RunListenCpu only asks
// whether the value has changed.
long FileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

std::uint64_t CountLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::uint64_t n = 0;
    char buf[1 << 16];
    // The last block is usually short: read then fails but gcount still tells how much arrived. A
    // file of 70,000 bytes comes as 65,536 and then 4,464, and the second condition keeps that
    // remainder from being lost. A missing file gives 0.
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        n += static_cast<std::uint64_t>(std::count(buf, buf + in.gcount(), '\n'));
        if (!in)
            break;
    }
    return n;
}

// tolvane-cli listen on the three ports, writing to a file; ends it with
// SIGTERM when it goes out of scope.
class Listen {
public:
    Listen(const std::string& cli, const std::string& format, std::string out)
        : out_(std::move(out)) {
        // What an earlier child wrote must go first, since the file's size and line count are
        // taken as this child's output.
        std::remove(out_.c_str());
        std::vector<std::string> args = {cli, "listen", "--format", format, "--output", out_};
        std::vector<char*> argv;
        // Goes by reference because argv must point into the strings held by args, which stay
        // alive until the child is started; a copy would leave dangling pointers.
        for (std::string& a : args)
            argv.push_back(a.data());
        // posix_spawn finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, cli.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("cannot start " + cli);
        const auto started = Clock::now();
        // A started process is not yet a listening one. Senders started before the sockets exist
        // would lose datagrams that no receive buffer ever saw.
        while (!PortsBound()) {
            if (Clock::now() - started > std::chrono::seconds(10))
                throw std::runtime_error("tolvane-cli listen did not bind the three ports");
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Past its start-up.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // Blocks until the child has exited, so its ports are free when the scope ends and the window
    // can take them back. The file is removed after that, when the child can no longer write to
    // it.
    ~Listen() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        std::remove(out_.c_str());
    }
    // A copy would signal the same process and remove the same file a second time.
    Listen(const Listen&) = delete;
    Listen& operator=(const Listen&) = delete;

    // Reads the running total of the child, so callers subtract two readings. Both must be taken
    // while the object lives, because its destructor ends the process.
    std::int64_t CpuNs() const {
        const std::int64_t ns = ProcessCpuNs(pid_);
        if (ns < 0)
            throw std::runtime_error("cannot read tolvane-cli's processor time");
        return ns;
    }
    const std::string& Out() const { return out_; }

private:
    pid_t pid_ = -1;
    std::string out_;
};

IdleRow RunListenIdle(const Options& o, double seconds) {
    IdleRow row;
    row.receiver = "tolvane-cli listen --format record --output FILE";
    Listen listen(o.cli, "record", o.scratch + "/listen-idle.txt");
    // Together with the 300 ms in the constructor of Listen this makes 1,000 ms, the same rest
    // that RunWindowIdle gives the window.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const std::int64_t cpuBefore = listen.CpuNs();
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    row.cpuNs = listen.CpuNs() - cpuBefore;
    row.seconds = Seconds(Clock::now() - start);
    return row;
}

// tolvane-cli listen under the load: its processor time (the child's, every
// thread) from the first datagram sent until the file has not grown for
// kQuietMs after the senders are done.
CpuRow RunListenCpu(const Options& o, const SendPlan& plan, const std::string& format) {
    CpuRow row;
    row.load = CpuLoadName(plan);
    row.receiver = "tolvane-cli listen --format " + format;
    row.log = "file";
    // Lives to the end of the function: the line count below reads a file that the destructor
    // deletes.
    Listen listen(o.cli, format, o.scratch + "/listen-" + format + ".txt");
    const UdpCounters before = ReadUdpCounters();
    const std::int64_t cpuBefore = listen.CpuNs();
    Senders senders(plan);
    senders.Start();
    const auto start = Clock::now();
    long size = 0;
    auto quietSince = start;
    while (true) {
        // Looking this often costs time in this process only. The row reads the child's time, so
        // it does not need the sparse looks of RunWindowCpu.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const auto now = Clock::now();
        const long s = FileSize(listen.Out());
        if (s != size) {
            size = s;
            quietSince = now;
        }
        // The quiet time can begin only after the senders are done. From then on each growth of
        // the file, noted above, starts the 300 ms afresh.
        if (!senders.Done())
            quietSince = now;
        else if (now - quietSince > std::chrono::milliseconds(kQuietMs))
            break;
        // Ends the row even if the file keeps growing: for a 3 s load this is 5 + 5 = 10 s after
        // the start.
        if (Seconds(now - start) > plan.limitSeconds + 5)
            break;
    }
    // Taken before the lines are counted and while the child still runs; the 300 ms of quiet are
    // part of it, as they are for the window.
    row.cpuNs = listen.CpuNs() - cpuBefore;
    const SendResult s = senders.Wait();
    const UdpCounters after = ReadUdpCounters();
    row.sent = s.offered;
    // The child reports no count of its own, so each line written stands for one datagram
    // received.
    row.received = CountLines(listen.Out());
    row.drops = after.rcvbufErrors - before.rcvbufErrors;
    return row;
}

// Takes a copy because it sorts. 3.40, 2.95 and 3.10 give 3.10; an even number of values gives the
// mean of the middle two, and none gives 0.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// "3.10" for one value or equal ones; "3.10 (2.95-3.40)" for the median and
// the range of several.
std::string Spread(const std::vector<double>& v, int decimals, bool grouped = false) {
    if (v.empty())
        return "-";
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    // Grouped values are whole counts, rounded by adding a half before the cut: a median of 1499.5
    // prints as 1500.
    const auto text = [&](double x) {
        return grouped ? Group(static_cast<std::uint64_t>(x + 0.5)) : Fixed(x, decimals);
    };
    // Compares the printed texts, not the numbers: 3.101 and 3.104 both read 3.10, and a range of
    // 3.10-3.10 would say nothing.
    if (text(*lo) == text(*hi))
        return text(*lo);
    return text(Median(v)) + " (" + text(*lo) + "-" + text(*hi) + ")";
}

// Names one line of the table; rows of different runs with the same three texts are gathered under
// it.
struct Key {
    std::string load, receiver, log;
    bool operator<(const Key& k) const {
        return std::tie(load, receiver, log) < std::tie(k.load, k.receiver, k.log);
    }
};

// One entry per run, but the lists may differ in length: an unknown buffer size and a missing or
// zero bare figure add nothing, and Spread prints a list that stays empty as "-".
struct Series {
    std::vector<double> sent, received, drops, perUs, barePerUs, ratio, buffer;
};

void PrintTables(const std::vector<std::vector<CpuRow>>& runs,
                 const std::vector<std::vector<IdleRow>>& idles) {
    // Keeps the keys as they were first measured. The map sorts by text, which would put a load of
    // 1,000 a second before one of 500.
    std::vector<Key> order;
    std::map<Key, Series> series;
    for (const auto& rows : runs) {
        for (const CpuRow& r : rows) {
            const Key k{r.load, r.receiver, r.log};
            // Has to come before series[k] below, which creates the entry and would make every key
            // look known.
            if (!series.count(k))
                order.push_back(k);
            // Searched in the same run only, so a machine that is slower in one run slows both
            // sides of the ratio. The bare row finds itself and gets 1.00.
            const CpuRow* bare = nullptr;
            for (const CpuRow& b : rows)
                if (b.load == r.load && b.receiver == kBare)
                    bare = &b;
            Series& s = series[k];
            s.sent.push_back(static_cast<double>(r.sent));
            s.received.push_back(static_cast<double>(r.received));
            s.drops.push_back(static_cast<double>(r.drops));
            s.perUs.push_back(r.PerDatagramUs());
            if (r.bufferBytes >= 0)
                s.buffer.push_back(r.bufferBytes);
            // Guards the division: a bare loop that received nothing has a figure of 0.
            if (bare && bare->PerDatagramUs() > 0) {
                s.barePerUs.push_back(bare->PerDatagramUs());
                s.ratio.push_back(r.PerDatagramUs() / bare->PerDatagramUs());
            }
        }
    }
    const std::string how =
        runs.size() > 1 ? "median (lowest-highest) of " + std::to_string(runs.size()) + " runs"
                        : "one run";
    std::printf("Processor time per datagram received, user and system, every thread of the "
                "receiver (%s). The ratio is the receiver's over the bare loop's of the same "
                "load in the same run.\n\n",
                how.c_str());
    std::printf("| load | receiver | log | socket buffer bytes | sent | received | kernel drops | "
                "CPU per datagram us | bare loop's us | ratio to bare |\n");
    std::printf("|---|---|---|--:|--:|--:|--:|--:|--:|--:|\n");
    for (const Key& k : order) {
        const Series& s = series[k];
        std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", k.load.c_str(),
                    k.receiver.c_str(), k.log.c_str(), Spread(s.buffer, 0, true).c_str(),
                    Spread(s.sent, 0, true).c_str(), Spread(s.received, 0, true).c_str(),
                    Spread(s.drops, 0, true).c_str(), Spread(s.perUs, 2).c_str(),
                    Spread(s.barePerUs, 2).c_str(), Spread(s.ratio, 2).c_str());
    }
    std::map<std::string, std::vector<double>> idle;
    std::vector<std::string> idleOrder;
    double idleSeconds = 0;
    for (const auto& rows : idles)
        for (const IdleRow& r : rows) {
            if (!idle.count(r.receiver))
                idleOrder.push_back(r.receiver);
            idle[r.receiver].push_back(r.Percent());
            idleSeconds = r.seconds;
        }
    if (!idleOrder.empty()) {
        std::printf("\nWith no traffic for %s s: processor time as %% of one core (target under "
                    "0.1 %%; %s).\n\n",
                    Fixed(idleSeconds, 1).c_str(), how.c_str());
        std::printf("| receiver | CPU %% of a core |\n|---|--:|\n");
        for (const std::string& r : idleOrder)
            std::printf("| %s | %s |\n", r.c_str(), Spread(idle[r], 3).c_str());
    }
    if (runs.size() > 1) {
        std::printf("\nThe ratio to bare in each run:\n\n| load | receiver | log |");
        for (std::size_t i = 1; i <= runs.size(); ++i)
            std::printf(" run %zu |", i);
        std::printf("\n|---|---|---|");
        for (std::size_t i = 0; i < runs.size(); ++i)
            std::printf("--:|");
        std::printf("\n");
        for (const Key& k : order) {
            // The bare loop against itself is 1 in each run, so its line would tell nothing.
            if (k.receiver == kBare)
                continue;
            std::printf("| %s | %s | %s |", k.load.c_str(), k.receiver.c_str(), k.log.c_str());
            for (double r : series[k].ratio)
                std::printf(" %s |", Fixed(r, 2).c_str());
            std::printf("\n");
        }
    }
    std::fflush(stdout);
}

std::string DefaultCli() {
    char self[4096];
    // readlink returns the length and adds no terminating zero, so the string below is built from
    // that length.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return {};
    std::string path(self, static_cast<std::size_t>(n));
    // Drops the program's name: /b/bench/prog becomes /b/bench, and the result is
    // /b/bench/../tools/cli/tolvane-cli. The link gives an absolute path, so it still holds after
    // RunCpu changes folder.
    path = path.substr(0, path.rfind('/'));
    return path + "/../tools/cli/tolvane-cli";
}

} // namespace

int RunCpu(const Options& given) {
    Options o = given;
    if (o.cli.empty())
        o.cli = DefaultCli();
    const bool withCli = !o.cli.empty() && ::access(o.cli.c_str(), X_OK) == 0;
    // The first 14 characters of /proc/loadavg are its three averages while each is below 10, as
    // in "0.52 0.58 0.59". The buffer limits are printed because kernel drops depend on them.
    std::printf("machine: %ld cores, load average %s, net.core.rmem_default=%s, "
                "net.core.rmem_max=%s\n",
                sysconf(_SC_NPROCESSORS_ONLN), SysValue("/proc/loadavg").substr(0, 14).c_str(),
                SysValue("/proc/sys/net/core/rmem_default").c_str(),
                SysValue("/proc/sys/net/core/rmem_max").c_str());
    std::printf("load: %d-byte DATA datagrams to 127.0.0.1, to 16520, 16521 and 16529 in turn, "
                "from %d sender threads, each rate for %s s; %d run%s\n",
                kPayloadSize, o.senders, Fixed(o.cpuSeconds, 0).c_str(), o.runs,
                o.runs > 1 ? "s" : "");
    if (!withCli)
        std::printf("no tolvane-cli at %s: its rows are left out\n", o.cli.c_str());
    // The receive log goes to the current folder: a scratch one.
    if (chdir(o.scratch.c_str()) != 0) {
        std::fprintf(stderr, "cannot enter the scratch folder %s\n", o.scratch.c_str());
        return 1;
    }

    auto form = ShowWindow();
    if (!form)
        return 1;
    WindowProbe probe(*form);
    const bool settable = HasReceiveBufferSetting<net::Endpoint>();
    // Has to be read before any row sets the buffer to 0, as this is the value put back after each
    // default-buffer row.
    const std::optional<int> programBuffer = ReceiveBuffer(*form->IdUDPServer1);
    if (settable)
        std::printf("the window's endpoints: ReceiveBufferBytes %d as the program sets it; the "
                    "\"%s\" rows set 0 (the host's default)\n\n",
                    *programBuffer, kWindowDefault);
    else
        std::printf("net::Endpoint has no ReceiveBufferBytes in this build: every socket has the "
                    "host's default buffer, and the \"%s\" rows are the window once more\n\n",
                    kWindowDefault);
    std::fflush(stdout);

    std::vector<std::vector<CpuRow>> runs;
    std::vector<std::vector<IdleRow>> idles;
    for (int run = 0; run < o.runs; ++run) {
        std::vector<CpuRow> rows;
        std::vector<IdleRow> idle;
        // Comes first, while the window still holds its sockets; the child's idle row needs them
        // closed.
        idle.push_back(RunWindowIdle(o.idleSeconds));
        SetWindowActive(*form, false);
        if (withCli)
            idle.push_back(RunListenIdle(o, o.idleSeconds));
        for (double rate : o.cpuRates) {
            // One plan for all receivers of this rate, which gives their rows the same load name
            // and makes the ratios comparable.
            const SendPlan plan = CpuPlan(o, rate, o.cpuSeconds);
            // The window's sockets are closed while the others hold the ports.
            rows.push_back(RunBareCpu(plan));
            SetWindowActive(*form, true);
            rows.push_back(RunWindowCpu(*form, probe, plan, false, kWindow));
            rows.push_back(RunWindowCpu(*form, probe, plan, true, kWindow));
            // The sockets are closed before the setting changes and opened after it, so the whole
            // row runs under one setting.
            SetWindowActive(*form, false);
            for (net::Endpoint* e : Endpoints(*form))
                SetReceiveBuffer(*e, 0);
            SetWindowActive(*form, true);
            rows.push_back(RunWindowCpu(*form, probe, plan, false, kWindowDefault));
            SetWindowActive(*form, false);
            // Without this the next rate's ordinary window rows would run with the host's default
            // as well. The sockets are closed here and open again after the next bare row.
            if (programBuffer)
                for (net::Endpoint* e : Endpoints(*form))
                    SetReceiveBuffer(*e, *programBuffer);
            if (withCli) {
                rows.push_back(RunListenCpu(o, plan, "record"));
                rows.push_back(RunListenCpu(o, plan, "json"));
            }
            // An error reported by the window ends the mode without tables, as the rows taken so
            // far would be incomplete.
            if (failed)
                return 1;
            // Progress goes to stderr so that stdout holds nothing but the report.
            std::fprintf(stderr, "cpu: run %d, %s done\n", run + 1, rows.back().load.c_str());
        }
        // The next run begins with the window's idle row, which expects its sockets open.
        SetWindowActive(*form, true);
        runs.push_back(std::move(rows));
        idles.push_back(std::move(idle));
    }
    PrintTables(runs, idles);
    return 0;
}

} // namespace bench
