#include "load.h"

#include <algorithm>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace bench {
namespace {

// A node condition message; the value field holds the sequence number.
constexpr char kPrefix[] = "<?xml version=\"1.0\"?><UECS ver=\"1.00-E10\"><DATA type=\"cnd.mIC\" "
                           "room=\"1\" region=\"1\" order=\"1\" priority=\"15\">";
constexpr char kSuffix[] = "</DATA><IP>127.0.0.1</IP></UECS>";
constexpr std::size_t kPrefixSize = sizeof kPrefix - 1;
constexpr std::size_t kSuffixSize = sizeof kSuffix - 1;
// The number fills whatever the fixed text leaves: 150 - 107 - 32 = 11 digits, so the datagram's
// size does not depend on the sequence number.
constexpr std::size_t kDigits = kPayloadSize - kPrefixSize - kSuffixSize;
static_assert(kDigits >= 9, "the value must hold a sequence number");

// Zero-padded, written from the right, without a terminator: 1234 becomes 00000001234. The caller
// provides kDigits writable bytes; digits beyond the eleventh are dropped.
void WriteDigits(char* at, std::uint64_t seq) {
    for (std::size_t i = kDigits; i-- > 0;) {
        at[i] = static_cast<char>('0' + seq % 10);
        seq /= 10;
    }
}

sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

void SleepUntil(Clock::time_point t) {
    // steady_clock is CLOCK_MONOTONIC on Linux.
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    // The time is absolute, so a retry after a signal does not lengthen the sleep. The error comes
    // back as the return value, not in errno.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

} // namespace

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}
double Millis(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

std::string DataMessage(std::uint64_t seq) {
    std::string m;
    m.reserve(kPayloadSize);
    m.append(kPrefix, kPrefixSize);
    m.append(kDigits, '0');
    m.append(kSuffix, kSuffixSize);
    // The zeros appended above only reserve the room; the number overwrites them in place.
    WriteDigits(m.data() + kPrefixSize, seq);
    return m;
}

std::int64_t ParseSequence(const char* text, std::size_t size) {
    static constexpr char kMark[] = "priority=\"15\">";
    const std::string_view view(text, size);
    const std::size_t at = view.find(kMark);
    // Checking the full width here keeps the loop below inside the text; a message cut off within
    // its number gives -1.
    if (at == std::string_view::npos || at + sizeof kMark - 1 + kDigits > size)
        return -1;
    std::int64_t seq = 0;
    for (std::size_t i = at + sizeof kMark - 1, end = i + kDigits; i < end; ++i) {
        if (view[i] < '0' || view[i] > '9')
            return -1;
        seq = seq * 10 + (view[i] - '0');
    }
    return seq;
}

// One result slot per thread, sized before any thread exists: the threads write without a lock and
// the vector does not move under them.
Senders::Senders(SendPlan plan) : plan_(plan), results_(static_cast<std::size_t>(plan.senders)) {}

// Destroying a joinable std::thread terminates the program, so an early exit by exception has to
// join here too.
Senders::~Senders() {
    for (std::thread& t : threads_)
        if (t.joinable())
            t.join();
}

void Senders::Start() {
    // Set before the first thread starts, because the threads compute their due times and deadline
    // from it without a lock.
    start_ = Clock::now();
    for (int i = 0; i < plan_.senders; ++i)
        threads_.emplace_back([this, i] { Run(i); });
}

SendResult Senders::Wait() {
    for (std::thread& t : threads_)
        if (t.joinable())
            t.join();
    SendResult all;
    all.first = Clock::time_point::max();
    for (const SendResult& r : results_) {
        all.offered += r.offered;
        all.failed += r.failed;
        all.cpuNs += r.cpuNs;
        if (r.offered) {
            all.first = std::min(all.first, r.first);
            all.last = std::max(all.last, r.last);
        }
    }
    if (all.offered == 0)
        all.first = all.last = start_;
    return all;
}

void Senders::Run(int index) {
    SendResult& r = results_[static_cast<std::size_t>(index)];
    const int fd = BindUdp("127.0.0.1", 0);
    const sockaddr_in tos[3] = {plan_.ports > 1 ? Loopback(kUecsPorts[0]) : Loopback(plan_.port),
                                Loopback(kUecsPorts[1]), Loopback(kUecsPorts[2])};
    const auto ports = static_cast<std::uint64_t>(std::clamp(plan_.ports, 1, 3));
    std::string message = DataMessage(0);
    // A longer datagram: random double-byte CP932 text after the message.
    std::uint32_t noise = 0x9e3779b9u * static_cast<std::uint32_t>(index + 1);
    while (message.size() + 2 <= static_cast<std::size_t>(plan_.size)) {
        noise = noise * 1664525u + 1013904223u;
        message.push_back(static_cast<char>(0x88 + (noise >> 24) % 0x18));
        message.push_back(static_cast<char>(0x40 + (noise >> 16) % 0x3f));
    }
    if (message.size() < static_cast<std::size_t>(plan_.size))
        message.push_back('.');
    char* digits = message.data() + kPrefixSize;
    const auto step = static_cast<std::uint64_t>(plan_.senders);
    const auto deadline = start_ + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(plan_.limitSeconds));
    bool firstSent = false;
    // Datagram k goes from thread k % senders; a paced one is due at k / rate.
    for (std::uint64_t k = static_cast<std::uint64_t>(index); k < plan_.count; k += step) {
        if (plan_.rate > 0) {
            const auto due =
                start_ + std::chrono::duration_cast<Clock::duration>(
                             std::chrono::duration<double>(static_cast<double>(k) / plan_.rate));
            if (due > Clock::now())
                SleepUntil(due);
        }
        if (plan_.delivered) {
            while (k >= plan_.delivered->load(std::memory_order_relaxed) + plan_.window &&
                   Clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
        if ((k & 1023) < step && Clock::now() > deadline)
            break;
        WriteDigits(digits, k);
        std::uint64_t pick = k;
        if (plan_.randomPorts) {
            noise = noise * 1664525u + 1013904223u;
            pick = noise >> 16;
        }
        const sockaddr_in& to =
            plan_.sideEvery > 0 && k % static_cast<std::uint64_t>(plan_.sideEvery) == 0
                ? tos[1]
                : tos[pick % ports];
        const ssize_t n = ::sendto(fd, message.data(), message.size(), 0,
                                   reinterpret_cast<const sockaddr*>(&to), sizeof to);
        const auto now = Clock::now();
        if (n == static_cast<ssize_t>(message.size())) {
            ++r.offered;
            if (!firstSent) {
                r.first = now;
                firstSent = true;
            }
            r.last = now;
        } else {
            ++r.failed;
        }
    }
    ::close(fd);
    // Taken last: what a thread costs after this (its exit) is a few
    // microseconds, against the processor time of a whole load.
    r.cpuNs = ThreadCpuNs();
    finished_.fetch_add(1);
}

// The caller owns the descriptor and closes it. Port 0 lets the kernel choose a free one; a
// failure throws.
int BindUdp(const char* address, int port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, address, &a.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        // Saved first, since close may change errno.
        const int err = errno;
        ::close(fd);
        throw std::runtime_error("bind " + std::string(address) + ":" + std::to_string(port) +
                                 ": " + std::strerror(err));
    }
    return fd;
}

namespace {

// Whether a bare loop is done: the senders have finished and nothing came for
// quietMs, or the time limit has passed. quietSince follows the senders.
bool LoadOver(const Senders& senders, Clock::time_point start, Clock::time_point now,
              Clock::time_point& quietSince, int quietMs, double limitSeconds) {
    if (!senders.Done())
        quietSince = now;
    else if (now - quietSince > std::chrono::milliseconds(quietMs))
        return true;
    return Seconds(now - start) > limitSeconds;
}

} // namespace

BareResult BareReceive(int fd, const Senders& senders, int quietMs, double limitSeconds) {
    // Wake up now and then to notice the end of the load.
    timeval tv{0, 50 * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    BareResult r;
    std::vector<char> buffer(8192);
    const auto start = Clock::now();
    auto quietSince = start; // the last datagram, or the last look while the senders ran
    while (true) {
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        // MSG_TRUNC makes the result the datagram's real length even if it exceeds the buffer. An
        // empty datagram gives 0 and counts as received.
        const ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), MSG_TRUNC,
                                     reinterpret_cast<sockaddr*>(&from), &fromLen);
        const auto now = Clock::now();
        if (n >= 0) {
            ++r.received;
            r.last = quietSince = now;
            // The end of the load is checked only after a receive has failed, usually by timeout,
            // so a busy loop does no extra work.
            continue;
        }
        if (LoadOver(senders, start, now, quietSince, quietMs, limitSeconds))
            break;
    }
    return r;
}

BareResult BareReceiveMany(const std::vector<int>& fds, const Senders& senders, int quietMs,
                           double limitSeconds) {
    BareResult r;
    std::vector<char> buffer(8192);
    std::vector<pollfd> polls;
    for (int fd : fds)
        polls.push_back({fd, POLLIN, 0});
    const auto start = Clock::now();
    auto quietSince = start;
    while (true) {
        ::poll(polls.data(), polls.size(), 50);
        auto now = Clock::now();
        for (const pollfd& p : polls) {
            if (!(p.revents & POLLIN))
                continue;
            sockaddr_in from{};
            socklen_t fromLen = sizeof from;
            // MSG_DONTWAIT ends the drain with an error once the socket is empty; a blocking call
            // would hold up the other sockets.
            while (::recvfrom(p.fd, buffer.data(), buffer.size(), MSG_TRUNC | MSG_DONTWAIT,
                              reinterpret_cast<sockaddr*>(&from), &fromLen) >= 0) {
                ++r.received;
                // now moves along too, so LoadOver below does not compare an old time with a newer
                // quietSince.
                r.last = quietSince = now = Clock::now();
                fromLen = sizeof from;
            }
        }
        if (LoadOver(senders, start, now, quietSince, quietMs, limitSeconds))
            break;
    }
    return r;
}

BareResult BareReceiveManyMmsg(const std::vector<int>& fds, const Senders& senders, int quietMs,
                               double limitSeconds) {
    constexpr int kBatch = 64;
    BareResult r;
    std::vector<char> buffers(static_cast<std::size_t>(kBatch) * 8192);
    std::vector<mmsghdr> msgs(kBatch);
    std::vector<iovec> iov(kBatch);
    std::vector<pollfd> polls;
    for (int fd : fds)
        polls.push_back({fd, POLLIN, 0});
    const auto start = Clock::now();
    const std::int64_t cpuStart = ThreadCpuNs();
    auto quietSince = start;
    while (true) {
        ::poll(polls.data(), polls.size(), 50);
        auto now = Clock::now();
        for (const pollfd& p : polls) {
            if (!(p.revents & POLLIN))
                continue;
            for (;;) {
                for (int k = 0; k < kBatch; ++k) {
                    iov[k] = {buffers.data() + static_cast<std::size_t>(k) * 8192, 8192};
                    msgs[k] = {};
                    msgs[k].msg_hdr.msg_iov = &iov[k];
                    msgs[k].msg_hdr.msg_iovlen = 1;
                }
                const int got = ::recvmmsg(p.fd, msgs.data(), kBatch, MSG_DONTWAIT, nullptr);
                if (got <= 0)
                    break;
                r.received += static_cast<std::uint64_t>(got);
                r.last = quietSince = now = Clock::now();
            }
        }
        if (LoadOver(senders, start, now, quietSince, quietMs, limitSeconds))
            break;
    }
    r.cpuNs = ThreadCpuNs() - cpuStart;
    return r;
}

namespace {

std::int64_t ClockNs(clockid_t clock) {
    timespec t{};
    if (clock_gettime(clock, &t) != 0)
        return -1;
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

} // namespace

std::int64_t ThreadCpuNs() {
    return ClockNs(CLOCK_THREAD_CPUTIME_ID);
}

std::int64_t ProcessCpuNs() {
    return ClockNs(CLOCK_PROCESS_CPUTIME_ID);
}

std::int64_t ProcessCpuNs(int pid) {
    clockid_t clock{};
    if (clock_getcpuclockid(static_cast<pid_t>(pid), &clock) != 0)
        return -1;
    return ClockNs(clock);
}

// The file has two lines that start with "Udp:", names first and then values, paired by position.
// "UdpLite:" does not match. If the file cannot be read, the counters stay 0.
UdpCounters ReadUdpCounters() {
    std::ifstream in("/proc/net/snmp");
    std::string header, values, line;
    while (std::getline(in, line)) {
        if (line.rfind("Udp:", 0) == 0) {
            if (header.empty())
                header = line;
            else {
                values = line;
                break;
            }
        }
    }
    std::istringstream hs(header), vs(values);
    std::string name, value;
    UdpCounters c;
    hs >> name;
    vs >> value;
    while (hs >> name && vs >> value) {
        const auto v = std::stoull(value);
        if (name == "InDatagrams")
            c.inDatagrams = v;
        else if (name == "RcvbufErrors")
            c.rcvbufErrors = v;
        else if (name == "InErrors")
            c.inErrors = v;
    }
    return c;
}

long VmRssKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        // stol skips the blanks before the number and stops at the unit after it.
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

std::string SysValue(const char* path) {
    std::ifstream in(path);
    std::string v;
    if (!std::getline(in, v))
        return "?";
    return v;
}

std::string Group(std::uint64_t v) {
    // Built front to back: GCC 12 at -O3 takes std::string::insert of a
    // literal for an overlapping copy and fails the build with -Werror=restrict.
    const std::string digits = std::to_string(v);
    std::string s;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            s += ',';
        s += digits[i];
    }
    return s;
}

std::string Fixed(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

} // namespace bench
