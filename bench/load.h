#pragma once

// The load side of the receive benchmark: UECS-like DATA datagrams sent to
// 127.0.0.1 from several threads (a burst, a paced rate, or flow-controlled
// against a receiver's count), a bare receive loop, and the figures the
// kernel and /proc keep.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d);
double Millis(Clock::duration d);

// Every datagram is a DATA message of exactly this many bytes.
inline constexpr int kPayloadSize = 150;

// The message that carries sequence number seq; ParseSequence reads it back
// from a message or a line that holds one (-1 when there is none).
std::string DataMessage(std::uint64_t seq);
std::int64_t ParseSequence(const char* text, std::size_t size);

inline constexpr int kUecsPorts[3] = {16520, 16521, 16529};

struct SendPlan {
    int senders = 4;
    std::uint64_t count = 0;  // datagrams in all
    double rate = 0;          // datagrams per second in all; 0: as fast as the threads go
    int port = 16520;         // on 127.0.0.1
    int ports = 1;            // 3: datagram k goes to kUecsPorts[k % 3] instead
    bool randomPorts = false; // with ports 3: each datagram to a random one of them
    int sideEvery = 0;        // with ports 1: datagram k goes to 16521 where k % sideEvery == 0
    // Bytes per datagram; more than kPayloadSize are the message and then
    // double-byte CP932 text.
    int size = kPayloadSize;
    // Flow control: datagram k waits until k < *delivered + window.
    const std::atomic<std::uint64_t>* delivered = nullptr;
    std::uint64_t window = 0;
    double limitSeconds = 30; // what is not sent by then is not sent
};

struct SendResult {
    std::uint64_t offered = 0; // sendto calls that took the whole datagram
    std::uint64_t failed = 0;
    std::int64_t cpuNs = 0; // the sender threads' own processor time, all of them
    Clock::time_point first{};
    Clock::time_point last{};
};

// The plan's threads. Start returns at once; Wait joins them.
class Senders {
public:
    explicit Senders(SendPlan plan);
    ~Senders();
    Senders(const Senders&) = delete;
    Senders& operator=(const Senders&) = delete;

    void Start();
    bool Done() const { return finished_.load() == plan_.senders; }
    SendResult Wait();
    Clock::time_point Started() const { return start_; }

private:
    void Run(int index);

    SendPlan plan_;
    Clock::time_point start_{};
    std::vector<std::thread> threads_;
    std::vector<SendResult> results_;
    std::atomic<int> finished_{0};
};

// A UDP socket with the kernel's default buffers, bound to address:port.
int BindUdp(const char* address, int port);

struct BareResult {
    std::uint64_t received = 0;
    Clock::time_point last{};
    std::int64_t cpuNs = 0; // the loop's thread, from its first poll to its end
};

// The bare receive loop: blocking recvfrom on fd, counting, until the senders
// are done and nothing has come for quietMs, or limitSeconds have passed.
BareResult BareReceive(int fd, const Senders& senders, int quietMs, double limitSeconds);
// The same over several sockets: poll, then recvfrom until each is empty.
BareResult BareReceiveMany(const std::vector<int>& fds, const Senders& senders, int quietMs,
                           double limitSeconds);

// The same with recvmmsg (up to 64 per call) until each is empty.
BareResult BareReceiveManyMmsg(const std::vector<int>& fds, const Senders& senders, int quietMs,
                               double limitSeconds);

// Processor time in nanoseconds, user and system: of the calling thread
// (CLOCK_THREAD_CPUTIME_ID); of this whole process, every thread it has had
// included (CLOCK_PROCESS_CPUTIME_ID, the sum getrusage's user and system
// times are made of); of another process of this user, the same (-1 when it
// cannot be read).
std::int64_t ThreadCpuNs();
std::int64_t ProcessCpuNs();
std::int64_t ProcessCpuNs(int pid);

// UDP counters of this network namespace (/proc/net/snmp).
struct UdpCounters {
    std::uint64_t inDatagrams = 0;
    std::uint64_t rcvbufErrors = 0;
    std::uint64_t inErrors = 0;
};
UdpCounters ReadUdpCounters();

// VmRSS of this process in KiB (/proc/self/status).
long VmRssKiB();

// A value from /proc/sys, or "?".
std::string SysValue(const char* path);

// 1234567 as "1,234,567".
std::string Group(std::uint64_t v);
// v with the given number of decimals: Fixed(2.345, 1) is "2.3".
std::string Fixed(double v, int decimals);

} // namespace bench
