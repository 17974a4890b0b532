#include "node.h"

#include "messages.h"
#include "request.h"

#include "common/signalpipe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <vector>

namespace node {

namespace {

using Clock = std::chrono::steady_clock;

// A SEARCH is answered for a sending CCM that went out this recently.
constexpr auto kSearchWindow = std::chrono::seconds(3);
// Datagrams taken from one socket before the others get their turn.
constexpr int kReadsPerTurn = 64;

// Local time such as 2026-01-02 03:04:05.007. Seconds and milliseconds come from one reading of
// the clock; two readings could fall on either side of a full second and give a time that never
// was.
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
// backslash, so the line stays unambiguous) as \xHH. A field inside a line also has
// its blanks escaped, so the line splits at blanks: "a b\" gives "a\x20b\x5C".
std::string Printable(std::string_view bytes, bool field = false) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        // char may be signed, and a negative value would index outside kHex below. As unsigned,
        // the byte 0x82 splits into 8 and 2.
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7f && c != '\\' && !(field && c == ' ')) {
            out += c;
        } else {
            out += "\\x";
            out += kHex[u >> 4];
            out += kHex[u & 0xf];
        }
    }
    return out;
}

std::string IpText(in_addr address) {
    char ip[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, ip, sizeof ip);
    return ip;
}

std::string AddressText(const sockaddr_in& address) {
    return IpText(address.sin_addr) + ":" + std::to_string(ntohs(address.sin_port));
}

// Takes both numbers in host order and does the conversion to network order here, so callers can
// calculate with addresses as plain integers.
sockaddr_in MakeAddress(std::uint32_t hostOrder, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(hostOrder);
    return address;
}

std::uint32_t HostOrder(const std::string& ip) {
    in_addr address{};
    inet_pton(AF_INET, ip.c_str(), &address);
    return ntohl(address.s_addr);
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

// 12 hex digits plus a number, wrapping within 48 bits: "020000000001" + 2 gives
// "020000000003".
std::string MacPlus(const std::string& mac, int n) {
    // The mask keeps the result at 12 hex digits, which is what the text buffer has room for:
    // FFFFFFFFFFFF plus 1 gives 000000000000. stoull throws if the text does not start with a
    // number.
    const unsigned long long value =
        (std::stoull(mac, nullptr, 16) + static_cast<unsigned>(n)) & 0xFFFF'FFFF'FFFFULL;
    char text[16];
    std::snprintf(text, sizeof text, "%012llX", value);
    return text;
}

// The order matters: Receive uses the value as an index into kWhere, so a new or moved entry needs
// the same change there.
enum class Port { Data, Request, Scan };

// A plain copyable handle that does not own its descriptor; Sockets closes it.
struct Socket {
    int fd = -1;
    std::uint16_t port = 0;
};

// Every socket of the run; all are closed together when the run ends.
class Sockets {
public:
    Sockets() = default;
    ~Sockets() {
        for (const int fd : fds_)
            close(fd);
    }
    Sockets(const Sockets&) = delete;
    Sockets& operator=(const Sockets&) = delete;

    // A non-blocking UDP socket on address:port, broadcast allowed, telling each
    // datagram's destination. The socket on all addresses binds without address reuse,
    // so a port that another program holds is an error, and allows reuse only once
    // bound, so the nodes' own sockets (bound with reuse) can share the port with it.
    std::optional<Socket> Open(std::uint32_t address, std::uint16_t port) {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            Err(std::string("socket: ") + std::strerror(errno));
            return std::nullopt;
        }
        // Recorded before the options are set, so the destructor also closes a socket whose setup
        // fails further down.
        fds_.push_back(fd);
        const int one = 1;
        const bool any = address == INADDR_ANY;
        const sockaddr_in at = MakeAddress(address, port);
        // The operands run from left to right and the first failure ends the chain. Linux lets a
        // second socket bind to the port only if the first has reuse on as well, which is why the
        // socket on all addresses still gets it as the last step.
        if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0 ||
            setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &one, sizeof one) != 0 ||
            (!any && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) ||
            bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
            (any && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)) {
            Err("cannot open UDP port " + AddressText(at) + ": " + std::strerror(errno));
            return std::nullopt;
        }
        return Socket{fd, port};
    }

private:
    std::vector<int> fds_;
};

// One simulated node: its address, its own sockets and its CCMs as it sends and lists
// them.
struct Peer {
    std::uint32_t address = 0; // host order
    std::string ip;
    std::string named; // the address its messages name (ip, or the next with Fault::Ip)
    std::string mac;
    // Config::ccms as this node has them (its sending CCMs' orders stepped by its
    // number), then with Fault::Silent one sending CCM that never goes out.
    std::vector<Ccm> ccms;
    Socket data;
    Socket request; // fd -1 without a request-port socket
    Socket scan;
    std::vector<std::optional<Clock::time_point>> sentAt; // per CCM: its last DATA
};

// Where a socket's datagrams go: one node, or (the sockets on all addresses, which
// alone get broadcasts) every node.
struct Listener {
    Peer* peer = nullptr;
    Port port = Port::Data;
};

// Returns a reference, so Listen can store a new socket through it and Answer can pick the one to
// reply from.
Socket& SocketOf(Peer& peer, Port kind) {
    return kind == Port::Data ? peer.data : kind == Port::Scan ? peer.scan : peer.request;
}

// Fault::Type: shorter types padded with X to kFaultTypeLength.
std::string Padded(std::string type) {
    if (type.size() < kFaultTypeLength)
        type.resize(kFaultTypeLength, 'X');
    return type;
}

// 0 in a CCM's or a message's room, region or order stands for every one.
bool Matches(int wanted, int given) {
    return wanted == given || wanted == 0 || given == 0;
}

class Nodes {
public:
    explicit Nodes(const Config& config) : config_(config) {}

    Nodes(const Nodes&) = delete;
    Nodes& operator=(const Nodes&) = delete;

    int Go() {
        if (!Open())
            return 1;
        const Peer& first = peers_.front();
        Out("START " + Timestamp() + " nodes " + std::to_string(peers_.size()) + " ip " + first.ip +
            " data-port " + std::to_string(config_.dataPort) + " scan-port " +
            std::to_string(config_.scanPort) + " request-port " +
            (config_.requestSocket ? std::to_string(config_.requestPort) : "none") + " data-to " +
            (config_.sendData
                 ? AddressText(MakeAddress(HostOrder(config_.dataTo), config_.dataPort))
                 : std::string("none")) +
            " reply-to " + (config_.replyTo == ReplyTo::Port ? "port" : "source") + " faults " +
            FaultList(config_.faults));

        const Clock::time_point start = Clock::now();
        std::optional<Clock::time_point> deadline;
        if (config_.durationSeconds) {
            deadline = start + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(*config_.durationSeconds));
        }
        // Every sending CCM goes out first at the first one-second tick, then every
        // interval of its level.
        std::vector<Clock::time_point> due(config_.ccms.size(), start + std::chrono::seconds(1));

        while (!done_) {
            Clock::time_point now = Clock::now();
            if (deadline && now >= *deadline)
                break;
            std::optional<Clock::time_point> wake = deadline;
            if (config_.sendData) {
                for (std::size_t i = 0; i < due.size() && !done_; ++i) {
                    if (config_.ccms[i].receives)
                        continue;
                    if (due[i] <= now) {
                        SendData(i);
                        const std::chrono::milliseconds interval(
                            config_.ccms[i].intervalMs * (config_.Has(Fault::Interval) ? 3 : 1));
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
            const int ready = poll(fds_.data(), fds_.size(), timeoutMs);
            if (ready < 0) {
                if (errno == EINTR)
                    continue;
                Err(std::string("poll: ") + std::strerror(errno));
                return 1;
            }
            if (fds_[0].revents != 0 && signals_.Take().end)
                break; // SIGTERM or SIGINT
            for (std::size_t k = 1; k < fds_.size() && !done_; ++k) {
                if (fds_[k].revents == 0)
                    continue;
                for (int n = 0; n < kReadsPerTurn && !done_ && Receive(k); ++n) {
                }
            }
        }
        return 0;
    }

private:
    bool Open() {
        if (!signals_.IsOpen()) {
            Err(signals_.Error());
            return false;
        }
        fds_.push_back({signals_.ReadEnd(), POLLIN, 0});
        listeners_.push_back({});

        const std::string base = config_.ip.empty() ? DefaultIp() : config_.ip;
        const auto count = static_cast<std::uint64_t>(config_.nodes);
        base_ = HostOrder(base);
        if (base_ + count - 1 > 0xFFFF'FFFFULL) {
            Err("--nodes " + std::to_string(count) + " from " + base +
                " runs past 255.255.255.255");
            return false;
        }
        if (!RaiseFileLimit(3 * count + 16))
            return false;

        // The sockets on all addresses first: they are the ones that refuse a port
        // already taken. Broadcasts reach only them.
        if (!Listen(INADDR_ANY, config_.dataPort, nullptr, Port::Data) ||
            !Listen(INADDR_ANY, config_.scanPort, nullptr, Port::Scan) ||
            (config_.requestSocket &&
             !Listen(INADDR_ANY, config_.requestPort, nullptr, Port::Request)))
            return false;
        peers_.resize(count);
        for (std::uint64_t k = 0; k < count; ++k) {
            Peer& peer = peers_[k];
            peer.address = static_cast<std::uint32_t>(base_ + k);
            in_addr address{htonl(peer.address)};
            peer.ip = IpText(address);
            in_addr named{htonl(config_.Has(Fault::Ip) ? peer.address + 1 : peer.address)};
            peer.named = IpText(named);
            peer.mac = MacPlus(config_.mac, static_cast<int>(k));
            peer.ccms = CcmsOf(static_cast<int>(k));
            peer.sentAt.resize(peer.ccms.size());
            if (!Listen(peer.address, config_.dataPort, &peer, Port::Data) ||
                !Listen(peer.address, config_.scanPort, &peer, Port::Scan) ||
                (config_.requestSocket &&
                 !Listen(peer.address, config_.requestPort, &peer, Port::Request)))
                return false;
        }
        return true;
    }

    // The CCMs of node k, as it sends them and lists them in CCM scans.
    std::vector<Ccm> CcmsOf(int k) const {
        std::vector<Ccm> ccms = config_.ccms;
        if (config_.Has(Fault::Silent)) {
            Ccm silent;
            silent.type = "SilentCcm";
            silent.cast = 0;
            ccms.push_back(silent);
        }
        const int step = config_.Has(Fault::Conflict) ? 0 : k;
        for (Ccm& ccm : ccms) {
            if (!ccm.receives)
                ccm.order += step;
            if (config_.Has(Fault::Type))
                ccm.type = Padded(ccm.type);
        }
        return ccms;
    }

    // Room for every socket within the soft limit of open files, up to the hard one.
    static bool RaiseFileLimit(std::uint64_t needed) {
        rlimit limit{};
        // If the limit cannot be read the run goes on, and a real shortage then shows as an error
        // when a socket is opened.
        if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= needed)
            return true;
        if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed) {
            Err("the limit of open files (" + std::to_string(limit.rlim_max) + ") is below the " +
                std::to_string(needed) + " these nodes need");
            return false;
        }
        // Only the soft limit changes. Raising it as far as the hard limit, checked above, needs
        // no special rights.
        limit.rlim_cur = needed;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            Err(std::string("cannot raise the limit of open files: ") + std::strerror(errno));
            return false;
        }
        return true;
    }

    // A null peer marks a socket on all addresses. No node stores that socket, so it is used for
    // receiving only, and replies leave from the nodes' own sockets.
    bool Listen(std::uint32_t address, std::uint16_t port, Peer* peer, Port kind) {
        const auto socket = sockets_.Open(address, port);
        if (!socket)
            return false;
        if (peer)
            SocketOf(*peer, kind) = *socket;
        fds_.push_back({socket->fd, POLLIN, 0});
        listeners_.push_back({peer, kind});
        return true;
    }

    std::uint16_t PortNumber(Port kind) const {
        return kind == Port::Data   ? config_.dataPort
               : kind == Port::Scan ? config_.scanPort
                                    : config_.requestPort;
    }

    // The sender is one of this run's own nodes (a broadcast comes back to its sender).
    const Peer* OwnSender(const sockaddr_in& from) const {
        const std::uint64_t address = ntohl(from.sin_addr.s_addr);
        if (ntohs(from.sin_port) != config_.dataPort || address < base_ ||
            address >= base_ + peers_.size())
            return nullptr;
        return &peers_[address - base_];
    }

    // The DATA of CCM i from every node, each followed by the broken copies its faults
    // ask for.
    void SendData(std::size_t i) {
        const sockaddr_in to = MakeAddress(HostOrder(config_.dataTo), config_.dataPort);
        for (Peer& peer : peers_) {
            if (done_)
                return;
            const Ccm& ccm = peer.ccms[i];
            const std::string data = DataMessage(ccm, peer.named);
            if (Send(peer, peer.data, to, data))
                peer.sentAt[i] = Clock::now();
            if (config_.Has(Fault::Xml))
                Send(peer, peer.data, to, data.substr(0, data.size() - kMessageTail.size()));
            if (config_.Has(Fault::Data))
                Send(peer, peer.data, to, DataMessage(ccm, peer.named, false));
            if (config_.Has(Fault::Undeclared)) {
                // Past the orders the run's nodes send this CCM with, and one of this
                // node's own, so that no two nodes send the same undeclared CCM either.
                Ccm undeclared = ccm;
                undeclared.order += config_.OrderSteps();
                Send(peer, peer.data, to, DataMessage(undeclared, peer.named));
            }
        }
    }

    bool Send(const Peer& peer, const Socket& from, const sockaddr_in& to,
              const std::string& message) {
        if (done_)
            return false;
        const std::string bytes =
            config_.Has(Fault::Version) ? WithVersion(message, kFaultVersion) : message;
        const ssize_t n = sendto(from.fd, bytes.data(), bytes.size(), 0,
                                 reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (n < 0) {
            Err("send from " + peer.ip + ":" + std::to_string(from.port) + " to " +
                AddressText(to) + " failed: " + std::strerror(errno));
        } else {
            Out("SEND " + Timestamp() + " from " + peer.ip + ":" + std::to_string(from.port) +
                " to " + AddressText(to) + " len " + std::to_string(bytes.size()) + " " +
                Printable(bytes));
        }
        // Failed sends count as well, so --count always ends the run.
        if (config_.count && ++sent_ >= *config_.count)
            done_ = true;
        return n >= 0;
    }

    // Takes one datagram from the socket of fds_[k]; false when none was waiting.
    bool Receive(std::size_t k) {
        const Listener& listener = listeners_[k];
        sockaddr_in from{};
        // The CMSG macros read headers in place, so the buffer needs the alignment of cmsghdr.
        alignas(cmsghdr) char control[128];
        iovec io{buffer_.data(), buffer_.size()};
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        // MSG_TRUNC returns the datagram's real length even if it did not fit.
        const ssize_t n = recvmsg(fds_[k].fd, &message, MSG_TRUNC);
        // Returning false ends this socket's turn. EAGAIN only means that its queue is empty, and
        // after EINTR the next poll reports the socket again, so neither is logged.
        if (n < 0) {
            if (errno != EINTR && errno != EAGAIN)
                Err(std::string("receive: ") + std::strerror(errno));
            return false;
        }
        in_addr destination{};
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo info{};
                // Copied out because the data of a control message need not be aligned for the
                // struct.
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                destination = info.ipi_addr;
            }
        }
        const std::uint16_t port = PortNumber(listener.port);
        // n is the full length even for a datagram that was cut, so the view is limited to the
        // bytes that are really in the buffer.
        const std::string_view bytes(buffer_.data(),
                                     std::min(static_cast<std::size_t>(n), buffer_.size()));
        // DATA from this run's own nodes is already in the log as a SEND line and gets no RECV
        // line, but the other nodes still handle it below.
        const Peer* own = OwnSender(from);
        if (!own) {
            Out("RECV " + Timestamp() + " to " + IpText(destination) + " from " +
                AddressText(from) + " to-port " + std::to_string(port) + " len " +
                std::to_string(n) + " " + Printable(bytes));
        }

        const std::string where =
            " from " + AddressText(from) + " to-port " + std::to_string(port) + ": ";
        // A datagram that was cut is rejected by its length alone and not parsed. Rejected
        // datagrams still return true, so the caller goes on to the next one waiting.
        const Request request = static_cast<std::size_t>(n) > buffer_.size()
                                    ? Rejected{"over-long (" + std::to_string(n) + " bytes)"}
                                    : ParseRequest(bytes);
        if (const auto* rejected = std::get_if<Rejected>(&request)) {
            Err("ignored datagram" + where + rejected->reason);
            return true;
        }
        const Port belongs = std::holds_alternative<Data>(request)     ? Port::Data
                             : std::holds_alternative<Search>(request) ? Port::Request
                                                                       : Port::Scan;
        if (belongs != listener.port) {
            static constexpr const char* kWhere[] = {"DATA belongs on the data port",
                                                     "SEARCH belongs on the request port",
                                                     "scans belong on the scan port"};
            Err("ignored datagram" + where + kWhere[static_cast<int>(belongs)]);
            return true;
        }
        // A datagram sent to one node's address concerns that node alone, and is dropped if the
        // node sent it to itself.
        if (listener.peer) {
            if (listener.peer != own)
                Answer(*listener.peer, listener.port, from, request);
            return true;
        }
        // A datagram on a shared socket goes to each node except its sender, so one broadcast scan
        // can bring a reply from every simulated node.
        for (Peer& peer : peers_) {
            if (&peer != own && !done_)
                Answer(peer, listener.port, from, request);
        }
        return true;
    }

    void Answer(Peer& peer, Port kind, const sockaddr_in& from, const Request& request) {
        const Socket& socket = SocketOf(peer, kind);
        sockaddr_in to = from;
        if (config_.replyTo == ReplyTo::Port)
            to.sin_port = htons(socket.port);

        if (const auto* data = std::get_if<Data>(&request)) {
            TakeIn(peer, from, *data);
        } else if (std::holds_alternative<NodeScan>(request)) {
            Send(peer, socket, to,
                 NodeMessage(config_, peer.named, config_.Has(Fault::Node) ? "" : peer.mac));
        } else if (const auto* scan = std::get_if<CcmScan>(&request)) {
            // One CCM per page; a page past the last gets no reply.
            const auto listed = static_cast<long>(peer.ccms.size());
            const long total = listed + (config_.Has(Fault::CcmScan) ? 1 : 0);
            if (scan->page <= listed) {
                Send(peer, socket, to,
                     CcmMessage(peer.ccms[scan->page - 1], static_cast<int>(scan->page),
                                static_cast<int>(total)));
            }
        } else if (const auto* search = std::get_if<Search>(&request)) {
            const Clock::time_point now = Clock::now();
            for (std::size_t i = 0; i < peer.ccms.size(); ++i) {
                const Ccm& ccm = peer.ccms[i];
                const auto& sent = peer.sentAt[i];
                if (ccm.receives || ccm.type != search->type ||
                    (search->room != 0 && search->room != ccm.room) ||
                    (search->region != 0 && search->region != ccm.region) ||
                    (search->order != 0 && search->order != ccm.order) || !sent ||
                    now - *sent > kSearchWindow)
                    continue;
                Ccm named = ccm;
                if (config_.Has(Fault::Search))
                    ++named.room;
                Send(peer, socket, to, ServerMessage(named, peer.named));
            }
        }
    }

    // One line for each receiving CCM the DATA is for.
    void TakeIn(const Peer& peer, const sockaddr_in& from, const Data& data) {
        for (const Ccm& ccm : config_.ccms) {
            if (!ccm.receives || ccm.type != data.type || !Matches(ccm.room, data.room) ||
                !Matches(ccm.region, data.region) || !Matches(ccm.order, data.order))
                continue;
            // Type and value are printed with their blanks escaped and an empty ip as a dash, so
            // the line splits into the same number of fields for every DATA.
            Out("TAKE " + Timestamp() + " node " + peer.ip + " from " + AddressText(from) +
                " type " + Printable(data.type, true) + " room " + std::to_string(data.room) +
                " region " + std::to_string(data.region) + " order " + std::to_string(data.order) +
                " priority " + std::to_string(data.priority) + " value " +
                Printable(data.value, true) + " ip " +
                (data.ip.empty() ? std::string("-") : data.ip));
        }
    }

    const Config& config_;
    Sockets sockets_;
    std::vector<Peer> peers_;
    std::uint64_t base_ = 0;           // the first node's address, host order
    std::vector<pollfd> fds_;          // [0] the signals, then one per socket
    std::vector<Listener> listeners_;  // beside fds_
    tools::SignalPipe signals_{false}; // SIGTERM and SIGINT end the run
    long long sent_ = 0;
    bool done_ = false;
    // Reused by each Receive, so a view into it is good only until the next call.
    std::vector<char> buffer_ = std::vector<char>(65536);
};

} // namespace

// Takes the first IPv4 address, in the order of the system's list, of an interface that is up and
// not loopback. Without one, or if the list cannot be read, the answer is 127.0.0.1.
std::string DefaultIp() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return "127.0.0.1";
    std::string ip = "127.0.0.1";
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        // An entry may have no address at all, so the null test has to come before the family is
        // read.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP) ||
            (i->ifa_flags & IFF_LOOPBACK))
            continue;
        // Turned into text of its own here, because the address belongs to the list that is freed
        // below.
        ip = IpText(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr);
        break;
    }
    freeifaddrs(list);
    return ip;
}

// The object lives for this call only, and its destructors close all descriptors on return,
// whichever way the run ended.
int Run(const Config& config) {
    Nodes nodes(config);
    return nodes.Go();
}

} // namespace node
