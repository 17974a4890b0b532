#include "node.h"

#include "messages.h"
#include "request.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

namespace node {

namespace {

using Clock = std::chrono::steady_clock;

std::string Timestamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[40];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    std::snprintf(text + n, sizeof text - n, ".%03d", static_cast<int>(millis));
    return text;
}

// Datagram bytes for a log line: printable ASCII as is, everything else (and the
// backslash, so the line stays unambiguous) as \xHH.
std::string Printable(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7f && c != '\\') {
            out += c;
        } else {
            out += "\\x";
            out += kHex[u >> 4];
            out += kHex[u & 0xf];
        }
    }
    return out;
}

std::string AddressText(const sockaddr_in& address) {
    char ip[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, ip, sizeof ip);
    return std::string(ip) + ":" + std::to_string(ntohs(address.sin_port));
}

sockaddr_in MakeAddress(const std::string& ip, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
    return address;
}

// Log lines go out at once so a reader on a pipe sees each as it happens.
void Out(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void Err(const std::string& line) {
    std::fprintf(stderr, "tolvane-node: %s\n", line.c_str());
    std::fflush(stderr);
}

struct Socket {
    int fd = -1;
    std::uint16_t port = 0; // the local port
};

// A UDP socket on INADDR_ANY:port (0: any free port). No SO_REUSEADDR: a port that
// is taken is an error, not shared.
std::optional<Socket> OpenUdp(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        Err(std::string("socket: ") + std::strerror(errno));
        return std::nullopt;
    }
    const int one = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    socklen_t size = sizeof address;
    if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0 ||
        bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        Err("cannot open UDP port " + std::to_string(port) + ": " + std::strerror(errno));
        close(fd);
        return std::nullopt;
    }
    return Socket{fd, ntohs(address.sin_port)};
}

class Node {
public:
    explicit Node(const Config& config)
        : config_(config), ip_(config.ip.empty() ? DefaultIp() : config.ip) {}

    ~Node() {
        for (const int fd : {scan_.fd, request_.fd, data_.fd, signals_}) {
            if (fd >= 0)
                close(fd);
        }
    }

    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    int Run() {
        if (!Open())
            return 1;
        Out("START " + Timestamp() + " ip " + ip_ + " scan-port " + std::to_string(scan_.port) +
            " request-port " + std::to_string(request_.port) + " data-to " +
            (config_.sendData ? AddressText(MakeAddress(config_.dataTo, config_.dataPort))
                              : std::string("none")) +
            " reply-to " + (config_.replyTo == ReplyTo::Port ? "port" : "source"));

        const Clock::time_point start = Clock::now();
        std::optional<Clock::time_point> deadline;
        if (config_.durationSeconds) {
            deadline = start + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(*config_.durationSeconds));
        }
        // Each CCM goes out at start, then every interval of its level.
        std::vector<Clock::time_point> due(config_.ccms.size(), start);
        const sockaddr_in dataTo = MakeAddress(config_.dataTo, config_.dataPort);

        while (!done_) {
            Clock::time_point now = Clock::now();
            if (deadline && now >= *deadline)
                break;
            std::optional<Clock::time_point> wake = deadline;
            if (config_.sendData) {
                for (std::size_t i = 0; i < due.size() && !done_; ++i) {
                    const std::chrono::milliseconds interval(config_.ccms[i].intervalMs);
                    if (due[i] <= now) {
                        Send(data_, dataTo, DataMessage(config_.ccms[i], ip_));
                        while (due[i] <= now)
                            due[i] += interval;
                    }
                    if (!wake || due[i] < *wake)
                        wake = due[i];
                }
                if (done_)
                    break;
            }

            int timeoutMs = -1;
            if (wake) {
                now = Clock::now();
                const auto left = *wake > now ? *wake - now : Clock::duration::zero();
                // Round up so the loop does not spin just before a due time.
                timeoutMs =
                    static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
            }
            pollfd fds[3] = {
                {signals_, POLLIN, 0}, {scan_.fd, POLLIN, 0}, {request_.fd, POLLIN, 0}};
            const int ready = poll(fds, 3, timeoutMs);
            if (ready < 0) {
                if (errno == EINTR)
                    continue;
                Err(std::string("poll: ") + std::strerror(errno));
                return 1;
            }
            if (fds[0].revents != 0)
                break; // SIGTERM or SIGINT
            if (fds[1].revents != 0)
                Receive(scan_);
            if (fds[2].revents != 0 && !done_)
                Receive(request_);
        }
        return 0;
    }

private:
    bool Open() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGINT);
        sigprocmask(SIG_BLOCK, &set, nullptr);
        signal(SIGPIPE, SIG_IGN);
        signals_ = signalfd(-1, &set, SFD_CLOEXEC);
        if (signals_ < 0) {
            Err(std::string("signalfd: ") + std::strerror(errno));
            return false;
        }
        const auto scan = OpenUdp(config_.scanPort);
        const auto request = scan ? OpenUdp(config_.requestPort) : std::nullopt;
        const auto data = request ? OpenUdp(0) : std::nullopt;
        if (scan)
            scan_ = *scan;
        if (request)
            request_ = *request;
        if (data)
            data_ = *data;
        return data.has_value();
    }

    void Send(const Socket& from, const sockaddr_in& to, const std::string& bytes) {
        if (done_)
            return;
        const ssize_t n = sendto(from.fd, bytes.data(), bytes.size(), 0,
                                 reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (n < 0) {
            Err("send to " + AddressText(to) + " failed: " + std::strerror(errno));
        } else {
            Out("SEND " + Timestamp() + " to " + AddressText(to) + " from-port " +
                std::to_string(from.port) + " len " + std::to_string(bytes.size()) + " " +
                Printable(bytes));
        }
        // Failed sends count as well, so --count always ends the run.
        if (config_.count && ++sent_ >= *config_.count)
            done_ = true;
    }

    void Receive(const Socket& socket) {
        sockaddr_in from{};
        socklen_t size = sizeof from;
        // MSG_TRUNC returns the datagram's real length even if it did not fit.
        const ssize_t n = recvfrom(socket.fd, buffer_.data(), buffer_.size(), MSG_TRUNC,
                                   reinterpret_cast<sockaddr*>(&from), &size);
        if (n < 0) {
            if (errno != EINTR && errno != EAGAIN)
                Err(std::string("receive: ") + std::strerror(errno));
            return;
        }
        const std::string_view bytes(buffer_.data(),
                                     std::min(static_cast<std::size_t>(n), buffer_.size()));
        Out("RECV " + Timestamp() + " from " + AddressText(from) + " to-port " +
            std::to_string(socket.port) + " len " + std::to_string(n) + " " + Printable(bytes));

        const std::string where =
            " from " + AddressText(from) + " to-port " + std::to_string(socket.port) + ": ";
        const Request request = static_cast<std::size_t>(n) > buffer_.size()
                                    ? Rejected{"over-long (" + std::to_string(n) + " bytes)"}
                                    : ParseRequest(bytes);
        if (const auto* rejected = std::get_if<Rejected>(&request)) {
            Err("ignored datagram" + where + rejected->reason);
            return;
        }
        const bool isSearch = std::holds_alternative<Search>(request);
        if (isSearch != (socket.fd == request_.fd)) {
            Err("ignored datagram" + where +
                (isSearch ? "SEARCH belongs on the request port"
                          : "scans belong on the scan port"));
            return;
        }

        sockaddr_in to = from;
        if (config_.replyTo == ReplyTo::Port)
            to.sin_port = htons(socket.port);

        if (std::holds_alternative<NodeScan>(request)) {
            Send(socket, to, NodeMessage(config_, ip_));
        } else if (const auto* scan = std::get_if<CcmScan>(&request)) {
            // One CCM per page; a page past the last gets no reply.
            const auto total = static_cast<long>(config_.ccms.size());
            if (scan->page <= total) {
                Send(socket, to,
                     CcmMessage(config_.ccms[scan->page - 1], static_cast<int>(scan->page),
                                static_cast<int>(total)));
            }
        } else if (const auto* search = std::get_if<Search>(&request)) {
            for (const Ccm& ccm : config_.ccms) {
                if (ccm.type == search->type && (search->room == 0 || search->room == ccm.room) &&
                    (search->region == 0 || search->region == ccm.region) &&
                    (search->order == 0 || search->order == ccm.order))
                    Send(socket, to, ServerMessage(ccm, ip_));
            }
        }
    }

    const Config& config_;
    const std::string ip_;
    Socket scan_;
    Socket request_;
    Socket data_;
    int signals_ = -1;
    long long sent_ = 0;
    bool done_ = false;
    std::vector<char> buffer_ = std::vector<char>(65536);
};

} // namespace

std::string DefaultIp() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return "127.0.0.1";
    std::string ip = "127.0.0.1";
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP) ||
            (i->ifa_flags & IFF_LOOPBACK))
            continue;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, text,
                  sizeof text);
        ip = text;
        break;
    }
    freeifaddrs(list);
    return ip;
}

int Run(const Config& config) {
    Node node(config);
    return node.Run();
}

} // namespace node
