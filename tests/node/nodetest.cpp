// Runs the real tolvane-node and talks to it over UDP.
//
// Nothing here touches the machine's own network. On first use the test process moves
// itself into a new network namespace (the "tester" side) and makes a second one for the
// node, joined by a veth pair: tester 192.0.2.1, node 192.0.2.2 (TEST-NET-1, a range
// reserved for documentation, which exists only on this pair). Neither side has a
// default route, only a route for the limited broadcast over the pair. The node side also
// has 192.0.2.3 and 192.0.2.4 for runs of several nodes. Every node the tests start runs
// in the node namespace; without namespaces (not root) the tests skip.
#include "support/netns.h"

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
const std::vector<std::string> kNodeIps = {"192.0.2.2", "192.0.2.3", "192.0.2.4"};
constexpr char kBroadcast[] = "255.255.255.255";
constexpr std::uint16_t kDataPort = 16520;
constexpr std::uint16_t kRequestPort = 16521;
constexpr std::uint16_t kScanPort = 16529;

std::string Message(const std::string& body) {
    return R"(<?xml version="1.0"?><UECS ver="1.00-E10">)" + body + "</UECS>";
}

// ---- private network -------------------------------------------------------------

// The tester's side here, the node's in Pair::peerNs (support/netns.h).
const testing_support::netns::Pair& PrivateNetwork() {
    static const testing_support::netns::Pair net = testing_support::netns::MoveIntoPair(
        {.veth = "tv0", .addresses = {kTesterIp}}, {.veth = "nv0", .addresses = kNodeIps});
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
            testing_support::netns::EnterOrExit(PrivateNetwork().peerNs);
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
                read_ += text.substr(0, at + 1);
                text.erase(0, at + 1);
                return line;
            }
            if (streams_[0].closed || Clock::now() >= deadline)
                return std::nullopt;
            Pump(50);
        }
    }

    // Reads lines up to the first that starts with prefix and holds part; gives the
    // lines read, that one last, or nothing when the node wrote no such line in time.
    std::optional<std::vector<std::string>> Until(std::string_view prefix,
                                                  std::string_view part = "") {
        std::vector<std::string> lines;
        while (const auto line = ReadLine()) {
            lines.push_back(*line);
            if (line->starts_with(prefix) && line->find(part) != std::string::npos)
                return lines;
        }
        return std::nullopt;
    }

    // Waits for the START line the node prints once its sockets are open.
    bool Started() { return Until("START ").has_value(); }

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
    std::string Out() const { return read_ + streams_[0].text; }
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
    std::string read_; // standard output's lines taken by ReadLine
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

    // Waits until the node has sent its first DATA for the type: from then on it
    // answers a SEARCH for it.
    static void WaitForData(NodeProcess& node, const std::string& type) {
        ASSERT_TRUE(node.Until("SEND ", "<DATA type=\"" + type + "\""))
            << "no DATA for " << type << "; stdout: " << node.Out();
    }
};

long CountLines(const std::string& text, std::string_view prefix, std::string_view part) {
    long n = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string_view line(text.data() + at, end - at);
        if (line.starts_with(prefix) && line.find(part) != std::string_view::npos)
            ++n;
        at = end + 1;
    }
    return n;
}

// A node with two sending CCMs and one receiving CCM, both spellings of the level, and
// escaping and case-folding to do in its NODESCAN reply. Its DATA goes to the tester's
// address, not by broadcast, so the tester's sockets see only what they wait for.
// clang-format off
const std::vector<std::string> kNodeArgs = {
    "--data-to", kTesterIp, "--name", "house-3", "--vendor", "Acme & Sons",
    "--uecsid", "10100c0000a1", "--mac", "02:00:00:00:00:0a",
    "--ccm", "InAirTemp:1:1:1:29:A-1S:23.0:C",
    "--ccm", "InAirHumid:2:1:3:29:A-10S-1:65.5:%:2",
    "--receive-ccm", "CO2:1:0:0:15:A_1M:ppm"};
// clang-format on

const std::string kNodeReply =
    Message("<NODE><NAME>house-3</NAME><VENDER>Acme &amp; Sons</VENDER>"
            "<UECSID>10100C0000A1</UECSID><IP>192.0.2.2</IP><MAC>02000000000A</MAC></NODE>");
const std::string kPage1Reply =
    Message(R"(<CCMNUM page="1" total="3">1</CCMNUM><CCM No="1" room="1" region="1" order="1" )"
            R"(priority="29" cast="1" unit="C" SR="S" LV="A_1S_0">InAirTemp</CCM>)");
const std::string kPage2Reply =
    Message(R"(<CCMNUM page="2" total="3">1</CCMNUM><CCM No="2" room="2" region="1" order="3" )"
            R"(priority="29" cast="2" unit="%" SR="S" LV="A_10S_1">InAirHumid</CCM>)");
const std::string kPage3Reply =
    Message(R"(<CCMNUM page="3" total="3">1</CCMNUM><CCM No="3" room="1" region="0" order="0" )"
            R"(priority="15" cast="0" unit="ppm" SR="R" LV="A_1M_0">CO2</CCM>)");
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
// A search is answered only once the CCM has gone out, so the node's first DATA comes
// first.
TEST_P(RequestTest, RepliesWithExactBytes) {
    const RequestCase& c = GetParam();
    Udp tester;
    ASSERT_TRUE(tester.bound());
    auto args = kNodeArgs;
    args.push_back("--reply-to=source");
    auto node = Start(args);

    const bool scanPort = c.port == kScanPort;
    if (!scanPort)
        WaitForData(*node, "InAirHumid");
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
        RequestCase{"CcmScanPage2", kScanPort, Message(R"(<CCMSCAN page="2"/>)"), kPage2Reply},
        RequestCase{"CcmScanReceivingCcm", kScanPort, Message(R"(<CCMSCAN page="3"/>)"),
                    kPage3Reply},
        RequestCase{"CcmScanNoPageIsPage1", kScanPort, Message("<CCMSCAN/>"), kPage1Reply},
        RequestCase{"CcmScanPastLastPage", kScanPort, Message(R"(<CCMSCAN page="4"/>)"), ""},
        // No declaration, line breaks, spaces and an explicit end tag.
        RequestCase{"LooseLayout", kScanPort,
                    "<UECS ver='1.00-E10'>\r\n  <CCMSCAN  page = \"2\" ></CCMSCAN>\r\n</UECS>\r\n",
                    kPage2Reply},
        RequestCase{"NodeScanAfterLineFeed", kScanPort,
                    "<?xml version=\"1.0\"?>\n<UECS ver=\"1.00-E10\">\n<NODESCAN/>\n</UECS>",
                    kNodeReply},
        RequestCase{"SearchAnyHit", kRequestPort, kHumidSearch, kHumidServerReply},
        RequestCase{"SearchExactHit", kRequestPort,
                    Message(R"(<SEARCH type="InAirHumid" room="2" region="1" order="3"/>)"),
                    kHumidServerReply},
        RequestCase{"SearchOtherRoom", kRequestPort,
                    Message(R"(<SEARCH type="InAirHumid" room="1" region="0" order="0"/>)"), ""},
        RequestCase{"SearchOtherOrder", kRequestPort,
                    Message(R"(<SEARCH type="InAirHumid" room="0" region="0" order="1"/>)"), ""},
        RequestCase{"SearchReceivingCcm", kRequestPort,
                    Message(R"(<SEARCH type="CO2" room="0" region="0" order="0"/>)"), ""},
        RequestCase{"SearchTypeNotKnown", kRequestPort,
                    Message(R"(<SEARCH type="Time" room="0" region="0" order="0"/>)"), ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- searches the node does not answer -------------------------------------------------

struct SilentCase {
    const char* name;
    std::vector<std::string> args;
};

class SilentSearchTest : public NodeTest, public ::testing::WithParamInterface<SilentCase> {};

// A search for a CCM the node has not sent (yet) gets no reply, nor does one to a node
// without a request-port socket. The probe, a node scan sent once the search has been
// read (or, without the socket, right after it), ends the wait: its reply means the
// node is past the search.
TEST_P(SilentSearchTest, NoReply) {
    const SilentCase& c = GetParam();
    Udp tester(kScanPort); // where the node scan's reply goes
    ASSERT_TRUE(tester.bound());
    auto node = Start(c.args);
    const bool hears = std::find(c.args.begin(), c.args.end(), "--no-request-port") == c.args.end();

    ASSERT_TRUE(tester.SendTo(kBroadcast, kRequestPort, kTempSearch));
    if (hears) {
        ASSERT_TRUE(node->Until("RECV ", "<SEARCH "))
            << "the node did not get the search; stdout: " << node->Out();
        if (CountLines(node->Out(), "SEND ", "<DATA ") > 0)
            GTEST_SKIP() << "the node's first DATA went out before the search arrived";
    }
    ASSERT_TRUE(tester.SendTo(kBroadcast, kScanPort, kNodeScan));
    const auto reply = tester.Receive();
    ASSERT_TRUE(reply) << "no reply to the probe";
    EXPECT_TRUE(reply->bytes.find("<NODE>") != std::string::npos) << reply->bytes;
    EXPECT_EQ(node->Terminate(), 0);
    EXPECT_EQ(CountLines(node->Out(), "SEND ", "<SERVER"), 0) << node->Out();
    EXPECT_EQ(CountLines(node->Out(), "RECV ", "<SEARCH"), hears ? 1 : 0) << node->Out();
}

INSTANTIATE_TEST_SUITE_P(Node, SilentSearchTest,
                         ::testing::Values(SilentCase{"RightAfterStart", {}},
                                           SilentCase{"NoData", {"--no-data"}},
                                           SilentCase{"NoRequestPort", {"--no-request-port"}}),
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
    if (c.port == kRequestPort)
        WaitForData(*node, "InAirHumid");

    ASSERT_TRUE(sender.SendTo(kNodeIp, c.port, c.request));
    Udp& expected = c.toSourcePort ? sender : uecsPort;
    const auto reply = expected.Receive();
    ASSERT_TRUE(reply) << "no reply on the expected socket";
    EXPECT_EQ(reply->bytes, c.reply);
    EXPECT_EQ(reply->from, kNodeIp + ":"s + std::to_string(c.port));
    EXPECT_EQ(node->Terminate(), 0);
    EXPECT_EQ(
        CountLines(node->Out(), "SEND ", "<NODE>") + CountLines(node->Out(), "SEND ", "<SERVER"), 1)
        << "not exactly one reply sent: " << node->Out();
}

INSTANTIATE_TEST_SUITE_P(
    Node, ReplyStyleTest,
    ::testing::Values(
        StyleCase{"NodeScanDefaultIsPort", "", kScanPort, kNodeScan, kNodeReply, false},
        StyleCase{"NodeScanSource", "--reply-to=source", kScanPort, kNodeScan, kNodeReply, true},
        StyleCase{"SearchDefaultIsPort", "", kRequestPort, kHumidSearch, kHumidServerReply, false},
        StyleCase{"SearchSource", "--reply-to=source", kRequestPort, kHumidSearch,
                  kHumidServerReply, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- malformed datagrams -------------------------------------------------------------

// Each bad datagram is ignored with exactly one line on standard error, and the node
// still answers on both ports afterwards.
TEST_F(NodeTest, IgnoresMalformedDatagramsAndKeepsAnswering) {
    struct Bad {
        std::uint16_t port;
        std::string bytes;
    };
    const std::string co2 = R"(<DATA type="CO2" room="1" region="1" order="1" priority="15">)";
    const std::vector<Bad> bad = {
        {kScanPort, "\x00\xff<\\"s},
        {kScanPort, ""},
        {kScanPort, kNodeScan + std::string(1100, ' ')}, // over-long
        {kScanPort, Message("<NODESCAN />")},            // devices look for <NODESCAN/>
        {kScanPort, Message("<NODESCAN></NODESCAN>")},
        {kScanPort, Message(R"(<CCMSCAN page="0"/>)")},
        {kScanPort, Message(R"(<CCMSCAN page="1x"/>)")},
        {kScanPort, Message(R"(<CCMSCAN page="99999999999999999999"/>)")},
        {kScanPort, R"(<?xml version="1.0"?><UECS ver="1.00-E10"><NODESCAN/>)"}, // cut short
        {kScanPort, Message("<NODESCAN/><NODESCAN/>")},
        {kScanPort, kNodeScan + "<NODESCAN/>"},
        {kScanPort, kNodeReply}, // another node's answer
        {kScanPort, kTempSearch},
        {kScanPort, Message(co2 + "400</DATA>")},
        {kRequestPort, kNodeScan},
        {kRequestPort, Message(R"(<SEARCH type="InAirTemp" room="0" region="0"/>)")},
        {kDataPort, kNodeScan},
        {kDataPort, Message(co2 + "high</DATA>")},
        {kDataPort, Message(co2 + "400</DATA><IP>192.0.2</IP>")},
        {kDataPort, Message(co2 + "400</DATA><IP>192.0.2.1</IP><IP>192.0.2.1</IP>")},
        {kDataPort, Message(R"(<DATA type="CO2" room="1" region="1" order="1">400</DATA>)")},
    };
    Udp tester;
    ASSERT_TRUE(tester.bound());
    auto args = kNodeArgs;
    args.push_back("--reply-to=source");
    auto node = Start(args);
    WaitForData(*node, "InAirTemp");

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
    EXPECT_EQ(CountLines(node->Out(), "TAKE ", ""), 0) << node->Out();
    // The log line shows raw bytes escaped, so it stays one readable line.
    EXPECT_NE(node->Out().find("to-port 16529 len 4 \\x00\\xFF<\\x5C\n"), std::string::npos)
        << node->Out();
}

// ---- DATA taken in ---------------------------------------------------------------------

// A node with two receiving CCMs is sent DATA messages, first by broadcast, then to its
// address; a last message it takes in ends each round. It prints one TAKE line for each
// message it takes in, with the message's fields, its sender and the address in <IP>.
TEST_F(NodeTest, TakesInTheDataOfItsReceivingCcms) {
    Udp tester(kDataPort);
    ASSERT_TRUE(tester.bound());
    auto node = Start({"--no-data", "--receive-ccm", "InAirTemp:1:2:3:29:A-1S", "--receive-ccm",
                       "InAirHumid:0:0:0:29:A-10S-1:%"});
    const auto data = [](const std::string& type, const std::string& rgo, const std::string& rest) {
        return Message("<DATA type=\"" + type + "\" " + rgo + " priority=\"30\">" + rest);
    };
    const std::string ip = "</DATA><IP>192.0.2.1</IP>";
    struct Case {
        std::string message;
        std::string taken; // what the TAKE line says after "type ", empty: not taken in
    };
    const std::string all = R"(room="0" region="0" order="0")";
    const std::vector<Case> cases = {
        // The window's own DATA: room, region and order 0 are for every CCM.
        {data("InAirTemp", all, "20.0" + ip),
         "InAirTemp room 0 region 0 order 0 priority 30 value 20.0 ip 192.0.2.1"},
        {data("InAirTemp", R"(room="1" region="2" order="3")", " -4.5 " + ip),
         "InAirTemp room 1 region 2 order 3 priority 30 value -4.5 ip 192.0.2.1"},
        {data("InAirTemp", R"(room="1" region="2" order="4")", "1" + ip), ""},
        {data("InAirTemp", R"(room="2" region="0" order="0")", "1" + ip), ""},
        {data("inairtemp", all, "1" + ip), ""},
        {data("CO2", all, "400" + ip), ""},
        // A receiving CCM with 0 takes in every room; a message without <IP>, and one
        // with a line feed between its tags.
        {data("InAirHumid", R"(room="7" region="8" order="9")", "55</DATA>"),
         "InAirHumid room 7 region 8 order 9 priority 30 value 55 ip -"},
        {data("InAirHumid", all, "56</DATA>\n<IP>192.0.2.1</IP>\n"),
         "InAirHumid room 0 region 0 order 0 priority 30 value 56 ip 192.0.2.1"},
    };
    const std::string last = data("InAirHumid", all, "99" + ip);
    for (const char* to : {kBroadcast, kNodeIp}) {
        SCOPED_TRACE(to);
        for (const Case& c : cases)
            ASSERT_TRUE(tester.SendTo(to, kDataPort, c.message));
        ASSERT_TRUE(tester.SendTo(to, kDataPort, last));
        auto lines = node->Until("TAKE ", "value 99 ");
        ASSERT_TRUE(lines) << "the last message was not taken in; stdout: " << node->Out();
        lines->pop_back();
        std::vector<std::string> taken;
        for (const std::string& line : *lines) {
            if (!line.starts_with("TAKE "))
                continue;
            const std::string head = "node "s + kNodeIp + " from " + kTesterIp + ":16520 type ";
            const auto at = line.find(head);
            ASSERT_NE(at, std::string::npos) << line;
            taken.push_back(line.substr(at + head.size()));
        }
        std::vector<std::string> expected;
        for (const Case& c : cases) {
            if (!c.taken.empty())
                expected.push_back(c.taken);
        }
        EXPECT_EQ(taken, expected);
    }
    EXPECT_EQ(node->Terminate(), 0);
    EXPECT_EQ(node->Err(), "");
}

// ---- many nodes -------------------------------------------------------------------------

// Three nodes at 192.0.2.2 to .4: a broadcast node scan brings one reply from each, from
// its own address and scan port, naming its own address and MAC; a scan sent to one
// address brings that node's reply alone; a broadcast DATA is taken in by each.
TEST_F(NodeTest, NodesAnswerEachFromItsOwnAddress) {
    Udp tester(kScanPort);
    Udp data(kDataPort);
    ASSERT_TRUE(tester.bound() && data.bound());
    auto node = Start({"--nodes", "3", "--ip", kNodeIp, "--no-data", "--mac", "0200000000fe",
                       "--receive-ccm", "InAirTemp:1:1:1:29:A-1S"});

    ASSERT_TRUE(tester.SendTo(kBroadcast, kScanPort, kNodeScan));
    std::vector<std::string> replies;
    for (std::size_t i = 0; i < kNodeIps.size(); ++i) {
        const auto reply = tester.Receive();
        ASSERT_TRUE(reply) << "only " << i << " replies";
        replies.push_back(reply->from + " " + reply->bytes);
    }
    std::sort(replies.begin(), replies.end());
    const char* macs[] = {"0200000000FE", "0200000000FF", "020000000100"};
    for (std::size_t i = 0; i < kNodeIps.size(); ++i) {
        EXPECT_EQ(replies[i], kNodeIps[i] + ":16529 " +
                                  Message("<NODE><NAME>tolvane-node</NAME><VENDER>Tolvane</VENDER>"
                                          "<UECSID>010000000001</UECSID><IP>" +
                                          kNodeIps[i] + "</IP><MAC>" + macs[i] + "</MAC></NODE>"));
    }

    // Directed at the middle node, then a probe to the last: the middle node alone answers.
    ASSERT_TRUE(tester.SendTo(kNodeIps[1].c_str(), kScanPort, Message("<CCMSCAN/>")));
    ASSERT_TRUE(tester.SendTo(kNodeIps[2].c_str(), kScanPort, kNodeScan));
    const auto scan = tester.Receive();
    ASSERT_TRUE(scan);
    EXPECT_EQ(scan->from, kNodeIps[1] + ":16529");
    EXPECT_NE(scan->bytes.find(R"(SR="R")"), std::string::npos) << scan->bytes;
    const auto probe = tester.Receive();
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->from, kNodeIps[2] + ":16529");

    ASSERT_TRUE(data.SendTo(kBroadcast, kDataPort,
                            Message(R"(<DATA type="InAirTemp" room="0" region="0" order="0" )"
                                    R"(priority="30">20.0</DATA><IP>192.0.2.1</IP>)")));
    std::vector<std::string> takers;
    for (std::size_t i = 0; i < kNodeIps.size(); ++i) {
        const auto lines = node->Until("TAKE ");
        ASSERT_TRUE(lines) << "only " << i << " nodes took the DATA in";
        const std::string& line = lines->back();
        const std::size_t at = line.find(" node ") + 6;
        takers.push_back(line.substr(at, line.find(' ', at) - at));
    }
    std::sort(takers.begin(), takers.end());
    EXPECT_EQ(takers, kNodeIps);
    EXPECT_EQ(node->Terminate(), 0);
    EXPECT_EQ(node->Err(), "");
}

// The port is the node's own: a second run in the same place is refused with status 1.
TEST_F(NodeTest, RefusesPortsTakenByAnotherRun) {
    auto first = Start({"--no-data"});
    NodeProcess second({"--no-data", "--nodes", "2"});
    EXPECT_EQ(second.Wait(), 1);
    EXPECT_NE(second.Err().find("cannot open UDP port 0.0.0.0:16520"), std::string::npos)
        << second.Err();
    EXPECT_EQ(first->Terminate(), 0);
}

// ---- DATA and bounded runs -------------------------------------------------------------

struct DataCase {
    const char* name;
    std::vector<std::string> extra;
    const char* destination;
};

class DataTest : public NodeTest, public ::testing::WithParamInterface<DataCase> {};

// Every CCM goes out at the first tick, then each at its own level's pace, from the
// node's data port; --count ends the run by itself with status 0.
TEST_P(DataTest, SendsEachCcmFromTheDataPortByLevel) {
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
        EXPECT_EQ(d->from, kNodeIp + ":16520"s);
        got.push_back(d->bytes);
    }
    std::sort(got.begin(), got.begin() + 2);
    EXPECT_EQ(got, (std::vector<std::string>{co2, temp, temp}));
    EXPECT_EQ(node->Wait(), 0) << "the node did not end by itself";
    // A node does not take in its own broadcasts, nor log them as received.
    EXPECT_EQ(CountLines(node->Out(), "RECV ", ""), 0) << node->Out();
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

// ---- faults on purpose and the order step ----------------------------------------------

// The CCM the fault rows' node sends: one DATA at the first tick, the next 10 s later,
// so a run bounded by --count sees that one alone.
constexpr char kTemp10s[] = "--ccm=InAirTemp:1:1:1:29:A-10S:23.0:C";

// The DATA of that CCM as a node sends it.
std::string TempData(int order = 1, const std::string& ip = kNodeIp,
                     const std::string& type = "InAirTemp") {
    return Message("<DATA type=\"" + type + "\" room=\"1\" region=\"1\" order=\"" +
                   std::to_string(order) + "\" priority=\"29\">23.0</DATA><IP>" + ip + "</IP>");
}

std::string TempServer(int order, const std::string& ip, const std::string& type = "InAirTemp",
                       int room = 1) {
    return Message("<SERVER type=\"" + type + "\" room=\"" + std::to_string(room) +
                   "\" region=\"1\" order=\"" + std::to_string(order) + "\" priority=\"29\">" + ip +
                   "</SERVER>");
}

std::string TempSearch(const std::string& type = "InAirTemp", int order = 0) {
    return Message("<SEARCH type=\"" + type + "\" room=\"0\" region=\"0\" order=\"" +
                   std::to_string(order) + "\"/>");
}

std::string CcmScan(int page) {
    return Message("<CCMSCAN page=\"" + std::to_string(page) + "\"/>");
}

std::string NodeReply(const std::string& ip, const std::string& mac) {
    return Message("<NODE><NAME>tolvane-node</NAME><VENDER>Tolvane</VENDER>"
                   "<UECSID>010000000001</UECSID><IP>" +
                   ip + "</IP>" + mac + "</NODE>");
}

const std::string kPadded = "InAirTempXXXXXXXXXXX"; // 20 characters
const std::string kNextIp = "192.0.2.3";

struct FaultCase {
    const char* name;
    std::vector<std::string> args; // then --data-to the tester, --reply-to=source and a
                                   // receiving CCM (page 2); each row bounds the run
    std::size_t before;            // datagrams taken before the request
    std::string to;                // where the request goes
    std::uint16_t port;            // 0: no request
    std::string request;
    std::vector<std::string> sent; // every datagram the node sends, in order
};

class FaultTest : public NodeTest, public ::testing::WithParamInterface<FaultCase> {};

// Each fault shows in the bytes the node sends, and nothing else changes: the row
// lists every datagram of the run, which ends by itself (--count or --duration).
TEST_P(FaultTest, SendsExactlyTheseBytes) {
    const FaultCase& c = GetParam();
    Udp tester(kDataPort);
    ASSERT_TRUE(tester.bound());
    std::vector<std::string> args = c.args;
    for (const char* a :
         {"--data-to", kTesterIp, "--reply-to=source", "--receive-ccm", "CO2:1:1:5:15:A_1M:ppm"})
        args.push_back(a);
    auto node = Start(args);

    std::vector<std::string> got;
    const auto take = [&](std::size_t n) {
        while (got.size() < n) {
            const auto d = tester.Receive();
            if (!d)
                return false;
            got.push_back(d->bytes);
        }
        return true;
    };
    ASSERT_TRUE(take(c.before)) << "stdout: " << node->Out();
    if (c.port != 0) {
        ASSERT_TRUE(tester.SendTo(c.to.c_str(), c.port, c.request));
    }
    EXPECT_TRUE(take(c.sent.size())) << "stdout: " << node->Out();
    EXPECT_EQ(got, c.sent);
    EXPECT_EQ(node->Wait(), 0) << "the node did not end by itself";
    EXPECT_EQ(CountLines(node->Out(), "SEND ", ""), static_cast<long>(c.sent.size()))
        << node->Out();
    EXPECT_EQ(node->Err(), "");
}

const std::string kCut = TempData().substr(0, TempData().size() - "</UECS>"s.size());

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Node, FaultTest,
    ::testing::Values(
        FaultCase{"Xml", {kTemp10s, "--fault", "xml", "--count", "2"}, 0, "", 0, "",
                  {TempData(), kCut}},
        // Requests in 1.00-E10 are still read; the reply says 1.00-E9.
        FaultCase{"Version", {kTemp10s, "--fault=version", "--no-data", "--count", "1"}, 0,
                  kNodeIp, kScanPort, kNodeScan,
                  {R"(<?xml version="1.0"?><UECS ver="1.00-E9"><NODE><NAME>tolvane-node</NAME>)"
                   R"(<VENDER>Tolvane</VENDER><UECSID>010000000001</UECSID><IP>192.0.2.2</IP>)"
                   R"(<MAC>020000000001</MAC></NODE></UECS>)"}},
        FaultCase{"Data", {kTemp10s, "--fault", "data", "--count", "2"}, 0, "", 0, "",
                  {TempData(),
                   Message(R"(<DATA type="InAirTemp" room="1" region="1" order="1">23.0</DATA>)"
                           R"(<IP>192.0.2.2</IP>)")}},
        // The padded type is the one a search finds.
        FaultCase{"TypeSearch", {kTemp10s, "--fault", "type", "--count", "2"}, 1, kNodeIp,
                  kRequestPort, TempSearch(kPadded),
                  {TempData(1, kNodeIp, kPadded), TempServer(1, kNodeIp, kPadded)}},
        FaultCase{"TypeScan", {kTemp10s, "--fault", "type", "--no-data", "--count", "1"}, 0,
                  kNodeIp, kScanPort, CcmScan(1),
                  {Message(R"(<CCMNUM page="1" total="2">1</CCMNUM><CCM No="1" room="1" region="1" )"
                           R"(order="1" priority="29" cast="1" unit="C" SR="S" LV="A_10S_0">)"
                           R"(InAirTempXXXXXXXXXXX</CCM>)")}},
        FaultCase{"IpDataServer", {kTemp10s, "--fault", "ip", "--count", "2"}, 1, kNodeIp,
                  kRequestPort, TempSearch(), {TempData(1, kNextIp), TempServer(1, kNextIp)}},
        FaultCase{"IpNode", {kTemp10s, "--fault", "ip", "--no-data", "--count", "1"}, 0, kNodeIp,
                  kScanPort, kNodeScan, {NodeReply(kNextIp, "<MAC>020000000001</MAC>")}},
        // Without the fault a second DATA would go out at the second tick.
        FaultCase{"Interval", {"--ccm=InAirTemp:1:1:1:29:A-1S:23.0:C", "--fault", "interval",
                               "--duration", "2.5"}, 0, "", 0, "", {TempData()}},
        FaultCase{"Undeclared", {kTemp10s, "--fault", "undeclared", "--count", "2"}, 0, "", 0, "",
                  {TempData(1), TempData(2)}},
        FaultCase{"Silent", {kTemp10s, "--fault", "silent", "--no-data", "--count", "1"}, 0,
                  kNodeIp, kScanPort, CcmScan(3),
                  {Message(R"(<CCMNUM page="3" total="3">1</CCMNUM><CCM No="3" room="1" region="1" )"
                           R"(order="1" priority="29" cast="0" unit="" SR="S" LV="A_1S_0">)"
                           R"(SilentCcm</CCM>)")}},
        FaultCase{"CcmScan", {kTemp10s, "--fault", "ccmscan", "--no-data", "--count", "1"}, 0,
                  kNodeIp, kScanPort, CcmScan(2),
                  {Message(R"(<CCMNUM page="2" total="3">1</CCMNUM><CCM No="2" room="1" region="1" )"
                           R"(order="5" priority="15" cast="0" unit="ppm" SR="R" LV="A_1M_0">)"
                           R"(CO2</CCM>)")}},
        FaultCase{"Node", {kTemp10s, "--fault", "node", "--no-data", "--count", "1"}, 0, kNodeIp,
                  kScanPort, kNodeScan, {NodeReply(kNodeIp, "")}},
        FaultCase{"Search", {kTemp10s, "--fault", "search", "--count", "2"}, 1, kNodeIp,
                  kRequestPort, TempSearch(),
                  {TempData(), TempServer(1, kNodeIp, "InAirTemp", 2)}},
        FaultCase{"Conflict", {kTemp10s, "--fault", "conflict", "--nodes", "2", "--ip", kNodeIp,
                               "--count", "2"}, 0, "", 0, "",
                  {TempData(1), TempData(1, kNextIp)}},
        // Without a fault, node k of a run adds k to its sending CCMs' orders.
        FaultCase{"StepData", {kTemp10s, "--nodes", "2", "--ip", kNodeIp, "--count", "2"}, 0, "",
                  0, "", {TempData(1), TempData(2, kNextIp)}},
        FaultCase{"StepScanSending", {kTemp10s, "--nodes", "2", "--ip", kNodeIp, "--no-data",
                                      "--count", "1"}, 0, kNextIp, kScanPort, CcmScan(1),
                  {Message(R"(<CCMNUM page="1" total="2">1</CCMNUM><CCM No="1" room="1" region="1" )"
                           R"(order="2" priority="29" cast="1" unit="C" SR="S" LV="A_10S_0">)"
                           R"(InAirTemp</CCM>)")}},
        FaultCase{"StepScanReceiving", {kTemp10s, "--nodes", "2", "--ip", kNodeIp, "--no-data",
                                        "--count", "1"}, 0, kNextIp, kScanPort, CcmScan(2),
                  {Message(R"(<CCMNUM page="2" total="2">1</CCMNUM><CCM No="2" room="1" region="1" )"
                           R"(order="5" priority="15" cast="0" unit="ppm" SR="R" LV="A_1M_0">)"
                           R"(CO2</CCM>)")}},
        FaultCase{"StepSearch", {kTemp10s, "--nodes", "2", "--ip", kNodeIp, "--count", "3"}, 2,
                  kNextIp, kRequestPort, TempSearch("InAirTemp", 2),
                  {TempData(1), TempData(2, kNextIp), TempServer(2, kNextIp)}},
        // Each node's undeclared copy is past every order the run declares.
        FaultCase{"UndeclaredWithNodes", {kTemp10s, "--fault", "undeclared", "--nodes", "2",
                                          "--ip", kNodeIp, "--count", "4"}, 0, "", 0, "",
                  {TempData(1), TempData(3), TempData(2, kNextIp), TempData(4, kNextIp)}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

const char* const kFaultNames[] = {"xml",     "version",  "data",       "type",
                                   "ip",      "interval", "undeclared", "silent",
                                   "ccmscan", "node",     "conflict",   "search"};

// The START line ends with the faults in one fixed order, each once.
TEST_F(NodeTest, StartLineNamesTheFaults) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, " faults none"},
        {{"--fault", "ip", "--fault", "xml", "--fault", "ip"}, " faults xml,ip"},
    };
    for (const auto& [faults, suffix] : cases) {
        SCOPED_TRACE(suffix);
        std::vector<std::string> args = {"--no-data"};
        args.insert(args.end(), faults.begin(), faults.end());
        NodeProcess node(args);
        const auto lines = node.Until("START ");
        ASSERT_TRUE(lines) << node.Err();
        EXPECT_TRUE(lines->back().ends_with(suffix)) << lines->back();
        EXPECT_EQ(node.Terminate(), 0);
    }
}

// ---- command line --------------------------------------------------------------------

TEST_F(NodeTest, HelpNamesEveryOption) {
    NodeProcess node({"--help"});
    ASSERT_EQ(node.Wait(), 0);
    for (const char* option : {"--ccm",
                               "--receive-ccm",
                               "--nodes",
                               "--name",
                               "--vendor",
                               "--uecsid",
                               "--mac",
                               "--ip",
                               "--data-to",
                               "--no-data",
                               "--no-request-port",
                               "--reply-to",
                               "--duration",
                               "--count",
                               "--data-port",
                               "--request-port",
                               "--scan-port",
                               "--fault",
                               "--help",
                               "differs from a real device"}) {
        EXPECT_NE(node.Out().find(option), std::string::npos) << option;
    }
    // One line for each fault under --fault.
    for (const char* fault : kFaultNames)
        EXPECT_NE(node.Out().find("\n    "s + fault + " "), std::string::npos) << fault;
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
        {"--no-request-port=1"},
        {"--nodes", "0"},
        {"--nodes", "1001"},
        {"--uecsid", "10100C00000"},
        {"--uecsid", "10100C00000G"},
        {"--mac", "00:11:22:33:44"},
        {"--ip", "192.0.2"},
        {"--scan-port", "0"},
        {"--scan-port", "16521"}, // the same as the request port
        {"--data-port", "16529"}, // the same as the scan port
        {"--ccm", "InAirTemp:1:1:1:29:A-1S"},
        {"--ccm", "InAirTemp:1:1:1:29:A-2S:23.0"},
        {"--ccm", "InAirTemp:1:1:1:29:A_1S_2:23.0"},
        {"--ccm", "InAirTemp:128:1:1:29:A-1S:23.0"},
        {"--ccm", "InAirTemp:1:1:1:29:A-1S:warm"},
        {"--ccm", "In<Air:1:1:1:29:A-1S:23.0"},
        {"--receive-ccm", "InAirTemp:1:1:1:29"},
        {"--receive-ccm", "InAirTemp:1:1:1:29:A-1S:C:1:2"},
        {"--fault", "bogus"},
        {"--fault"},
        // Node 1 of 2 would send order 30001; so would an undeclared copy.
        {"--nodes", "2", "--ccm", "InAirTemp:1:1:30000:29:A-1S:23.0"},
        {"--fault", "undeclared", "--ccm", "InAirTemp:1:1:30000:29:A-1S:23.0"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.back());
        NodeProcess node(args);
        EXPECT_EQ(node.Wait(), 2);
        EXPECT_EQ(node.Out(), "");
        EXPECT_EQ(std::count(node.Err().begin(), node.Err().end(), '\n'), 1) << node.Err();
    }
    // An unknown fault's error names the known ones.
    NodeProcess node({"--fault", "bogus"});
    EXPECT_EQ(node.Wait(), 2);
    for (const char* fault : kFaultNames)
        EXPECT_NE(node.Err().find(fault), std::string::npos) << fault << ": " << node.Err();
}

} // namespace nodetest
