// Runs the real tolvane-node and talks to it over UDP.
//
// Nothing here touches the machine's own network. On first use the test process moves
// itself into a new network namespace (the "tester" side) and makes a second one for the
// node, joined by a veth pair: tester 192.0.2.1, node 192.0.2.2 (TEST-NET-1, a range
// reserved for documentation, which exists only on this pair). Neither side has a
// default route, only a route for the limited broadcast over the pair. Every node the
// tests start runs in the node namespace; without namespaces (not root) the tests skip.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nodetest {

using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

// Only a safety bound: a wait that runs this long means the node did not do its part.
constexpr auto kSafety = std::chrono::seconds(5);

constexpr char kTesterIp[] = "192.0.2.1";
constexpr char kNodeIp[] = "192.0.2.2";
constexpr char kBroadcast[] = "255.255.255.255";
constexpr std::uint16_t kDataPort = 16520;
constexpr std::uint16_t kRequestPort = 16521;
constexpr std::uint16_t kScanPort = 16529;

std::string Message(const std::string& body) {
    return R"(<?xml version="1.0"?><UECS ver="1.00-E10">)" + body + "</UECS>";
}

// ---- private network -------------------------------------------------------------

struct Network {
    bool ready = false;
    std::string why; // when not ready
    int nodeNs = -1; // the node namespace, for setns() in each node's child process
};

ino_t NamespaceOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

bool Shell(const std::string& commands) {
    const std::string line = "PATH=\"$PATH:/usr/sbin:/sbin\"; set -e; " + commands;
    return std::system(line.c_str()) == 0;
}

Network MakeNetwork() {
    Network net;
    const ino_t host = NamespaceOf("/proc/self/ns/net");
    if (host == 0 || unshare(CLONE_NEWNET) != 0) {
        net.why = "cannot make a network namespace (needs root): "s + std::strerror(errno);
        return net;
    }
    const ino_t tester = NamespaceOf("/proc/self/ns/net");
    const int testerNs = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (tester == 0 || tester == host || testerNs < 0) {
        net.why = "the new network namespace did not take effect";
        return net;
    }

    // A short-lived child holds the node namespace while the veth end moves into it.
    int ready[2];
    int hold[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(hold, O_CLOEXEC) != 0) {
        net.why = "pipe failed";
        return net;
    }
    const pid_t holder = fork();
    if (holder == 0) {
        close(ready[0]);
        close(hold[1]);
        const char ok = unshare(CLONE_NEWNET) == 0 ? '1' : '0';
        [[maybe_unused]] const auto w = write(ready[1], &ok, 1);
        char c;
        [[maybe_unused]] const auto r = read(hold[0], &c, 1); // until the parent closes it
        _exit(0);
    }
    close(ready[1]);
    close(hold[0]);
    char ok = '0';
    [[maybe_unused]] const auto r = read(ready[0], &ok, 1);
    close(ready[0]);
    const std::string holderNs = "/proc/" + std::to_string(holder) + "/ns/net";
    const ino_t node = NamespaceOf(holderNs);
    net.nodeNs = open(holderNs.c_str(), O_RDONLY | O_CLOEXEC);
    const bool separate =
        ok == '1' && net.nodeNs >= 0 && node != 0 && node != host && node != tester;
    const bool linked = separate && Shell("ip link set lo up; "
                                          "ip link add name tv0 type veth peer name nv0 netns " +
                                          std::to_string(holder) +
                                          "; ip addr add 192.0.2.1/24 dev tv0; ip link set tv0 up; "
                                          "ip route add 255.255.255.255/32 dev tv0");
    close(hold[1]);
    waitpid(holder, nullptr, 0);
    if (!linked) {
        net.why = "cannot set up the private veth pair";
        return net;
    }
    // Configure the node side from inside it, then come back.
    bool configured = setns(net.nodeNs, CLONE_NEWNET) == 0 &&
                      Shell("ip link set lo up; ip addr add 192.0.2.2/24 dev nv0; "
                            "ip link set nv0 up; ip route add 255.255.255.255/32 dev nv0");
    if (setns(testerNs, CLONE_NEWNET) != 0 || NamespaceOf("/proc/self/ns/net") != tester) {
        // Never carry on in an unknown namespace.
        std::abort();
    }
    close(testerNs);
    if (!configured) {
        net.why = "cannot configure the node namespace";
        return net;
    }
    net.ready = true;
    return net;
}

const Network& PrivateNetwork() {
    static const Network net = MakeNetwork();
    return net;
}

// ---- the node process ----------------------------------------------------------------

class NodeProcess {
public:
    explicit NodeProcess(const std::vector<std::string>& args) {
        int out[2];
        int err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            // Into the node namespace or not at all.
            if (setns(PrivateNetwork().nodeNs, CLONE_NEWNET) != 0)
                _exit(126);
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            dup2(out[1], STDOUT_FILENO);
            dup2(err[1], STDERR_FILENO);
            std::vector<char*> argv;
            std::string binary = TOLVANE_NODE_BINARY;
            argv.push_back(binary.data());
            std::vector<std::string> copy = args;
            for (std::string& a : copy)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(binary.c_str(), argv.data());
            _exit(127);
        }
        close(out[1]);
        close(err[1]);
        streams_[0].fd = out[0];
        streams_[1].fd = err[0];
    }

    ~NodeProcess() {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (const Stream& s : streams_)
            close(s.fd);
    }

    NodeProcess(const NodeProcess&) = delete;
    NodeProcess& operator=(const NodeProcess&) = delete;

    // The next whole line on standard output, or nothing at end of output.
    std::optional<std::string> ReadLine() {
        const auto deadline = Clock::now() + kSafety;
        while (true) {
            std::string& text = streams_[0].text;
            if (const auto at = text.find('\n'); at != text.npos) {
                std::string line = text.substr(0, at);
                text.erase(0, at + 1);
                return line;
            }
            if (streams_[0].closed || Clock::now() >= deadline)
                return std::nullopt;
            Pump(50);
        }
    }

    // Waits for the START line the node prints once its sockets are open.
    bool Started() {
        while (const auto line = ReadLine()) {
            if (line->starts_with("START "))
                return true;
        }
        return false;
    }

    // Exit status once the node has ended by itself, or nothing after the safety bound.
    std::optional<int> Wait() {
        if (pid_ <= 0)
            return std::nullopt;
        const auto deadline = Clock::now() + kSafety;
        while (!status_ && Clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_)
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            else
                Pump(20);
        }
        while (status_ && !(streams_[0].closed && streams_[1].closed))
            Pump(20);
        return status_;
    }

    std::optional<int> Terminate() {
        if (pid_ > 0 && !status_)
            kill(pid_, SIGTERM);
        return Wait();
    }

    // Everything read so far, and whatever is still to come once the node has ended.
    const std::string& Out() const { return streams_[0].text; }
    const std::string& Err() const { return streams_[1].text; }

private:
    struct Stream {
        int fd = -1;
        std::string text;
        bool closed = false;
    };

    void Pump(int timeoutMs) {
        pollfd fds[2] = {{streams_[0].fd, POLLIN, 0}, {streams_[1].fd, POLLIN, 0}};
        for (pollfd& p : fds) {
            if (streams_[&p - fds].closed)
                p.fd = -1;
        }
        if (poll(fds, 2, timeoutMs) <= 0)
            return;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t n = read(streams_[i].fd, buffer, sizeof buffer);
            if (n <= 0)
                streams_[i].closed = true;
            else
                streams_[i].text.append(buffer, static_cast<std::size_t>(n));
        }
    }

    pid_t pid_ = -1;
    Stream streams_[2];
    std::optional<int> status_;
};

// ---- the tester's UDP sockets ----------------------------------------------------------

struct Datagram {
    std::string bytes;
    std::string from; // address:port
    std::string to;   // the destination address in the IP header
};

class Udp {
public:
    // Bound to ip:port in the tester namespace; port 0 picks a free one.
    explicit Udp(std::uint16_t port = 0, const char* ip = kTesterIp) {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
        setsockopt(fd_, IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
        sockaddr_in address = Address(ip, port);
        bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Udp() { close(fd_); }
    Udp(const Udp&) = delete;
    Udp& operator=(const Udp&) = delete;

    bool bound() const { return bound_; }

    bool SendTo(const char* ip, std::uint16_t port, const std::string& bytes) {
        const sockaddr_in to = Address(ip, port);
        return sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                      sizeof to) == static_cast<ssize_t>(bytes.size());
    }

    // The next datagram, or nothing after the safety bound.
    std::optional<Datagram> Receive() {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kSafety).count())) != 1)
            return std::nullopt;
        std::string buffer(65536, '\0');
        sockaddr_in from{};
        alignas(cmsghdr) char control[256];
        iovec io{buffer.data(), buffer.size()};
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = recvmsg(fd_, &message, 0);
        if (n < 0)
            return std::nullopt;
        Datagram d;
        d.bytes = buffer.substr(0, static_cast<std::size_t>(n));
        d.from = Text(from.sin_addr) + ":" + std::to_string(ntohs(from.sin_port));
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo info{};
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                d.to = Text(info.ipi_addr);
            }
        }
        return d;
    }

private:
    static sockaddr_in Address(const char* ip, std::uint16_t port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, ip, &a.sin_addr);
        return a;
    }
    static std::string Text(in_addr address) {
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &address, text, sizeof text);
        return text;
    }

    int fd_ = -1;
    bool bound_ = false;
};

// ---- fixtures and shared expectations --------------------------------------------------

class NodeTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!PrivateNetwork().ready)
            GTEST_SKIP() << PrivateNetwork().why;
    }

    // A started node; fails the test if it never gets its sockets open.
    static std::unique_ptr<NodeProcess> Start(const std::vector<std::string>& args) {
        auto node = std::make_unique<NodeProcess>(args);
        EXPECT_TRUE(node->Started()) << "node did not start; stderr: " << node->Err();
        return node;
    }
};

// A node with two CCMs, escaping and case-folding to do in its NODESCAN reply.
// clang-format off
const std::vector<std::string> kNodeArgs = {
    "--no-data", "--name", "house-3", "--vendor", "Acme & Sons",
    "--uecsid", "10100c0000a1", "--mac", "02:00:00:00:00:0a",
    "--ccm", "InAirTemp:1:1:1:29:A-1S:23.0:C",
    "--ccm", "InAirHumid:2:1:3:29:A-10S-1:65.5:%:2"};
// clang-format on

const std::string kNodeReply =
    Message("<NODE><NAME>house-3</NAME><VENDER>Acme &amp; Sons</VENDER>"
            "<UECSID>10100C0000A1</UECSID><IP>192.0.2.2</IP><MAC>02000000000A</MAC></NODE>");
const std::string kPage1Reply =
    Message(R"(<CCMNUM page="1" total="2">1</CCMNUM><CCM No="1" room="1" region="1" order="1" )"
            R"(priority="29" cast="1" unit="C" SR="S" LV="A-1S-0">InAirTemp</CCM>)");
const std::string kPage2Reply =
    Message(R"(<CCMNUM page="2" total="2">1</CCMNUM><CCM No="2" room="2" region="1" order="3" )"
            R"(priority="29" cast="2" unit="%" SR="S" LV="A-10S-1">InAirHumid</CCM>)");
const std::string kHumidServerReply = Message(
    R"(<SERVER type="InAirHumid" room="2" region="1" order="3" priority="29">192.0.2.2</SERVER>)");
const std::string kTempServerReply = Message(
    R"(<SERVER type="InAirTemp" room="1" region="1" order="1" priority="29">192.0.2.2</SERVER>)");

const std::string kNodeScan = Message("<NODESCAN/>");
const std::string kTempSearch =
    Message(R"(<SEARCH type="InAirTemp" room="0" region="0" order="0"/>)");
const std::string kHumidSearch =
    Message(R"(<SEARCH type="InAirHumid" room="0" region="0" order="0"/>)");

// ---- requests and their replies -----------------------------------------------------

struct RequestCase {
    const char* name;
    std::uint16_t port;
    std::string request;
    std::string reply; // empty: the node must stay silent
};

class RequestTest : public NodeTest, public ::testing::WithParamInterface<RequestCase> {};

// Requests go out by broadcast, as a scanning tool sends them. A request that gets no
// reply is followed by a probe on the same port: the node handles a port's datagrams in
// order, so the probe's reply coming first proves the silence without waiting on a clock.
TEST_P(RequestTest, RepliesWithExactBytes) {
    const RequestCase& c = GetParam();
    Udp tester;
    ASSERT_TRUE(tester.bound());
    auto args = kNodeArgs;
    args.push_back("--reply-to=source");
    auto node = Start(args);

    const bool scanPort = c.port == kScanPort;
    const std::string probe = scanPort ? kNodeScan : kTempSearch;
    const std::string probeReply = scanPort ? kNodeReply : kTempServerReply;
    ASSERT_TRUE(tester.SendTo(kBroadcast, c.port, c.request));
    ASSERT_TRUE(tester.SendTo(kBroadcast, c.port, probe));

    if (!c.reply.empty()) {
        const auto reply = tester.Receive();
        ASSERT_TRUE(reply) << "no reply";
        EXPECT_EQ(reply->bytes, c.reply);
        EXPECT_EQ(reply->from, kNodeIp + ":"s + std::to_string(c.port));
    }
    const auto next = tester.Receive();
    ASSERT_TRUE(next) << "no reply to the probe";
    EXPECT_EQ(next->bytes, probeReply);
    EXPECT_EQ(node->Terminate(), 0);
    EXPECT_EQ(node->Err(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Node, RequestTest,
    ::testing::Values(
        RequestCase{"NodeScan", kScanPort, kNodeScan, kNodeReply},
        RequestCase{"CcmScanPage1", kScanPort, Message(R"(<CCMSCAN page="1"/>)"), kPage1Reply},
        RequestCase{"CcmScanLastPage", kScanPort, Message(R"(<CCMSCAN page="2"/>)"), kPage2Reply},
        RequestCase{"CcmScanNoPageIsPage1", kScanPort, Message("<CCMSCAN/>"), kPage1Reply},
        RequestCase{"CcmScanPastLastPage", kScanPort, Message(R"(<CCMSCAN page="3"/>)"), ""},
        // No declaration, line breaks, spaces and an explicit end tag.
        RequestCase{"LooseLayout", kScanPort,
                    "<UECS ver='1.00-E10'>\r\n  <CCMSCAN  page = \"2\" ></CCMSCAN>\r\n</UECS>\r\n",
                    kPage2Reply},
        RequestCase{"SearchAnyHit", kRequestPort, kHumidSearch, kHumidServerReply},
        RequestCase{"SearchExactHit", kRequestPort,
                    Message(R"(<SEARCH type="InAirHumid" room="2" region="1" order="3"/>)"),
                    kHumidServerReply},
        RequestCase{"SearchOtherRoom", kRequestPort,
                    Message(R"(<SEARCH type="InAirHumid" room="1" region="0" order="0"/>)"), ""},
        RequestCase{"SearchOtherOrder", kRequestPort,
                    Message(R"(<SEARCH type="InAirHumid" room="0" region="0" order="1"/>)"), ""},
        RequestCase{"SearchTypeNotSent", kRequestPort,
                    Message(R"(<SEARCH type="CO2" room="0" region="0" order="0"/>)"), ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- reply styles --------------------------------------------------------------------

struct StyleCase {
    const char* name;
    const char* option;
    std::uint16_t port;
    std::string request;
    std::string reply;
    bool toSourcePort; // else to the UECS port
};

class ReplyStyleTest : public NodeTest, public ::testing::WithParamInterface<StyleCase> {};

// The request leaves from a free port while the tester also listens on the UECS port;
// the reply must land on the one socket the style names, from the node's UECS port.
TEST_P(ReplyStyleTest, ReplyGoesWhereTheStyleSays) {
    const StyleCase& c = GetParam();
    Udp sender;
    Udp uecsPort(c.port);
    ASSERT_TRUE(sender.bound() && uecsPort.bound());
    auto args = kNodeArgs;
    if (c.option[0] != '\0')
        args.push_back(c.option);
    auto node = Start(args);

    ASSERT_TRUE(sender.SendTo(kNodeIp, c.port, c.request));
    Udp& expected = c.toSourcePort ? sender : uecsPort;
    const auto reply = expected.Receive();
    ASSERT_TRUE(reply) << "no reply on the expected socket";
    EXPECT_EQ(reply->bytes, c.reply);
    EXPECT_EQ(reply->from, kNodeIp + ":"s + std::to_string(c.port));
    EXPECT_EQ(node->Terminate(), 0);
    EXPECT_EQ(node->Out().find("SEND ", node->Out().find("SEND ") + 1), std::string::npos)
        << "more than one reply sent";
}

INSTANTIATE_TEST_SUITE_P(Node, ReplyStyleTest,
                         ::testing::Values(StyleCase{"NodeScanDefaultIsPort", "", kScanPort,
                                                     kNodeScan, kNodeReply, false},
                                           StyleCase{"NodeScanSource", "--reply-to=source",
                                                     kScanPort, kNodeScan, kNodeReply, true},
                                           StyleCase{"SearchPort", "--reply-to=port", kRequestPort,
                                                     kHumidSearch, kHumidServerReply, false},
                                           StyleCase{"SearchSource", "--reply-to=source",
                                                     kRequestPort, kHumidSearch, kHumidServerReply,
                                                     true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- malformed datagrams -------------------------------------------------------------

// Each bad datagram is ignored with exactly one line on standard error, and the node
// still answers on both ports afterwards.
TEST_F(NodeTest, IgnoresMalformedDatagramsAndKeepsAnswering) {
    struct Bad {
        std::uint16_t port;
        std::string bytes;
    };
    const std::vector<Bad> bad = {
        {kScanPort, "\x00\xff<\\"s},
        {kScanPort, ""},
        {kScanPort, kNodeScan + std::string(1100, ' ')}, // over-long
        {kScanPort, Message(R"(<CCMSCAN page="0"/>)")},
        {kScanPort, Message(R"(<CCMSCAN page="1x"/>)")},
        {kScanPort, Message(R"(<CCMSCAN page="99999999999999999999"/>)")},
        {kScanPort, R"(<?xml version="1.0"?><UECS ver="1.00-E10"><NODESCAN/>)"}, // cut short
        {kScanPort, Message("<NODESCAN/><NODESCAN/>")},
        {kScanPort, kNodeScan + "<NODESCAN/>"},
        {kScanPort, kNodeReply}, // another node's answer
        {kScanPort, kTempSearch},
        {kRequestPort, kNodeScan},
        {kRequestPort, Message(R"(<SEARCH type="InAirTemp" room="0" region="0"/>)")},
    };
    Udp tester;
    ASSERT_TRUE(tester.bound());
    auto args = kNodeArgs;
    args.push_back("--reply-to=source");
    auto node = Start(args);

    for (const Bad& b : bad)
        ASSERT_TRUE(tester.SendTo(kNodeIp, b.port, b.bytes));
    ASSERT_TRUE(tester.SendTo(kNodeIp, kScanPort, kNodeScan));
    ASSERT_TRUE(tester.SendTo(kNodeIp, kRequestPort, kTempSearch));
    std::vector<std::string> replies;
    for (int i = 0; i < 2; ++i) {
        const auto reply = tester.Receive();
        ASSERT_TRUE(reply) << "the node stopped answering";
        replies.push_back(reply->bytes);
    }
    std::sort(replies.begin(), replies.end());
    std::vector<std::string> expected = {kNodeReply, kTempServerReply};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(replies, expected);

    EXPECT_EQ(node->Terminate(), 0);
    EXPECT_EQ(std::count(node->Err().begin(), node->Err().end(), '\n'),
              static_cast<long>(bad.size()))
        << node->Err();
    // The log line shows raw bytes escaped, so it stays one readable line.
    EXPECT_NE(node->Out().find("to-port 16529 len 4 \\x00\\xFF<\\x5C\n"), std::string::npos)
        << node->Out();
}

// ---- DATA and bounded runs -------------------------------------------------------------

struct DataCase {
    const char* name;
    std::vector<std::string> extra;
    const char* destination;
};

class DataTest : public NodeTest, public ::testing::WithParamInterface<DataCase> {};

// Every CCM goes out once at start, then each at its own level's pace; --count ends
// the run by itself with status 0.
TEST_P(DataTest, SendsEachCcmAtStartThenByLevel) {
    const DataCase& c = GetParam();
    Udp receiver(kDataPort, "0.0.0.0");
    ASSERT_TRUE(receiver.bound());
    std::vector<std::string> args = {
        "--count", "3", "--ccm", "InAirTemp:1:1:1:29:A-1S:23.0", "--ccm", "CO2:1:1:2:15:A-1M:400"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto node = Start(args);

    const std::string temp =
        Message(R"(<DATA type="InAirTemp" room="1" region="1" order="1" priority="29">23.0</DATA>)"
                R"(<IP>192.0.2.2</IP>)");
    const std::string co2 =
        Message(R"(<DATA type="CO2" room="1" region="1" order="2" priority="15">400</DATA>)"
                R"(<IP>192.0.2.2</IP>)");
    std::vector<std::string> got;
    for (int i = 0; i < 3; ++i) {
        const auto d = receiver.Receive();
        ASSERT_TRUE(d) << "only " << i << " DATA messages arrived";
        EXPECT_EQ(d->to, c.destination);
        EXPECT_TRUE(d->from.starts_with(kNodeIp + ":"s)) << d->from;
        got.push_back(d->bytes);
    }
    std::sort(got.begin(), got.begin() + 2);
    EXPECT_EQ(got, (std::vector<std::string>{co2, temp, temp}));
    EXPECT_EQ(node->Wait(), 0) << "the node did not end by itself";
}

INSTANTIATE_TEST_SUITE_P(
    Node, DataTest,
    ::testing::Values(DataCase{"BroadcastByDefault", {}, kBroadcast},
                      DataCase{"ToOneAddress", {"--data-to", kTesterIp}, kTesterIp}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NodeTest, DurationEndsTheRunByItself) {
    auto node = Start({"--no-data", "--duration", "0.5"});
    EXPECT_EQ(node->Wait(), 0);
}

// ---- command line --------------------------------------------------------------------

TEST_F(NodeTest, HelpNamesEveryOption) {
    NodeProcess node({"--help"});
    ASSERT_EQ(node.Wait(), 0);
    for (const char* option : {"--ccm", "--name", "--vendor", "--uecsid", "--mac", "--ip",
                               "--data-to", "--no-data", "--reply-to", "--duration", "--count",
                               "--data-port", "--request-port", "--scan-port", "--help"}) {
        EXPECT_NE(node.Out().find(option), std::string::npos) << option;
    }
}

// Refused before any socket opens: status 2, one line on standard error, nothing else.
TEST_F(NodeTest, RefusesBadCommandLines) {
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"},
        {"--count"},
        {"--count", "0"},
        {"--duration", "-1"},
        {"--reply-to=back"},
        {"--no-data=1"},
        {"--uecsid", "10100C00000"},
        {"--uecsid", "10100C00000G"},
        {"--mac", "00:11:22:33:44"},
        {"--ip", "192.0.2"},
        {"--scan-port", "0"},
        {"--scan-port", "16521"}, // the same as the request port
        {"--ccm", "InAirTemp:1:1:1:29:A-1S"},
        {"--ccm", "InAirTemp:1:1:1:29:A-2S:23.0"},
        {"--ccm", "InAirTemp:128:1:1:29:A-1S:23.0"},
        {"--ccm", "InAirTemp:1:1:1:29:A-1S:warm"},
        {"--ccm", "In<Air:1:1:1:29:A-1S:23.0"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.back());
        NodeProcess node(args);
        EXPECT_EQ(node.Wait(), 2);
        EXPECT_EQ(node.Out(), "");
        EXPECT_EQ(std::count(node.Err().begin(), node.Err().end(), '\n'), 1) << node.Err();
    }
}

} // namespace nodetest
