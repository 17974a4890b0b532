// The endpoint with real sockets on 127.0.0.1, on free ports.
#include "net/endpoint.h"
#include "net/receivequeue.h"
#include "net/resolve.h"
#include "net/socketerror.h"
#include "support/socketcodes.h"
#include "support/udp.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

using testing_support::PumpUntil;
using testing_support::UdpSocket;

namespace {

// One handler call kept by value: the payload reaches the handler as a view, so it is copied here
// to stay readable once the call has returned.
struct Delivery {
    QByteArray data;
    QByteArray address;
    int port;
};

// An open endpoint on a free port that records what it is handed.
class EndpointTest : public ::testing::Test {
protected:
    // The handler is in place before the endpoint opens, so no datagram can arrive without being
    // recorded. Port 0 asks the system for a free port; the real number exists only after
    // SetActive(true) and is read back from the binding.
    void SetUp() override {
        endpoint.DefaultPort = 0;
        endpoint.OnUDPRead = [this](net::Endpoint&, QByteArrayView d, const net::Binding& b) {
            // The flag is true only while a call runs, so a second call that begins before the
            // first has ended fails here.
            EXPECT_FALSE(inHandler) << "handler calls overlap";
            inHandler = true;
            got.push_back({d.toByteArray(), b.SenderAddress, b.SenderPort});
            inHandler = false;
        };
        endpoint.SetBroadcastEnabled(true);
        endpoint.SetActive(true);
        port = endpoint.Bindings().front().Port;
    }
    // n is a total since the start of the test, not a number of further datagrams, because got is
    // not cleared between waits.
    bool WaitFor(size_t n) {
        return PumpUntil([&] { return got.size() >= n; });
    }
    // Declared before endpoint, which is constructed with it. Members are destroyed in reverse
    // order, so the queue outlives the endpoint.
    net::ReceiveQueue queue;
    net::Endpoint endpoint{queue};
    std::vector<Delivery> got;
    bool inHandler = false;
    int port = 0;
};

TEST(EndpointBind, HeldPortRaisesBindErrorAndBindsNothing) {
    // The holder asks for reuse, yet the endpoint's bind must still fail: one side's willingness
    // to share the port is not enough.
    UdpSocket holder("0.0.0.0", 0, nullptr, /*reuse=*/true);
    ASSERT_TRUE(holder.bound());
    net::ReceiveQueue queue;
    net::Endpoint e(queue);
    e.DefaultPort = holder.port();
    try {
        e.SetActive(true);
        FAIL() << "bind succeeded on a held port";
    } catch (const net::EIdCouldNotBindSocket& err) {
        EXPECT_STREQ(err.what(), "Could not bind socket. Address and port are already in use.");
    }
    EXPECT_FALSE(e.Active());
    // The socket stays allocated but unbound.
    ASSERT_EQ(e.Bindings().size(), 1u);
    EXPECT_TRUE(e.Bindings().front().HandleAllocated());
    // Closing a never-opened endpoint is harmless.
    e.SetActive(false);
}

TEST_F(EndpointTest, BindsAllInterfacesAndReadsBackTheAddress) {
    EXPECT_TRUE(endpoint.Active());
    EXPECT_EQ(endpoint.Bindings().front().IP, QByteArray("0.0.0.0"));
    EXPECT_NE(port, 0);
}

TEST_F(EndpointTest, SizeLimitAndEmptyDatagrams) {
    UdpSocket peer;
    // 8192 bytes is the longest payload delivered and 8193 the shortest one dropped; 65507 is the
    // most a UDP datagram carries over IPv4 (65535 less 20 and 8 bytes of headers). The empty
    // datagram must still reach the handler, as a call with no data.
    ASSERT_TRUE(peer.SendTo("127.0.0.1", port, QByteArray(8192, 'a')));
    ASSERT_TRUE(peer.SendTo("127.0.0.1", port, QByteArray(8193, 'b')));
    ASSERT_TRUE(peer.SendTo("127.0.0.1", port, QByteArray(65507, 'c')));
    ASSERT_TRUE(peer.SendTo("127.0.0.1", port, QByteArray()));
    ASSERT_TRUE(peer.SendTo("127.0.0.1", port, QByteArray("next")));
    // Of the five sent, three are due: the 8192 bytes, the empty one and "next". The wait ends at
    // the third, so pumping goes on a little to let any surplus delivery show before the count is
    // checked.
    ASSERT_TRUE(WaitFor(3));
    testing_support::PumpFor(100);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].data, QByteArray(8192, 'a'));
    EXPECT_EQ(got[1].data.size(), 0);
    EXPECT_EQ(got[2].data, QByteArray("next"));
    EXPECT_EQ(got[2].address, QByteArray("127.0.0.1"));
    EXPECT_EQ(got[2].port, peer.port());
    // The two longer than the limit are counted, though never delivered.
    EXPECT_EQ(endpoint.Oversized(), 2u);
}

TEST_F(EndpointTest, BurstArrivesInOrderAndAThrowingHandlerDoesNotStopDelivery) {
    int calls = 0;
    // Replaces the fixture's handler. The datagram is recorded and inHandler cleared before the
    // throw; otherwise a throwing call would lose its entry and make the next one look like an
    // overlap. Calls 7, 14 and so on up to 994 throw, 142 of the 1000.
    endpoint.OnUDPRead = [&](net::Endpoint&, QByteArrayView d, const net::Binding& b) {
        EXPECT_FALSE(inHandler);
        inHandler = true;
        ++calls;
        got.push_back({d.toByteArray(), b.SenderAddress, b.SenderPort});
        inHandler = false;
        if (calls % 7 == 0)
            throw std::runtime_error("handler failure");
    };
    UdpSocket peer;
    constexpr int kBurst = 1000;
    // The sender pauses at i = 99 until 100 have been handled, at i = 199 until 200, so at most
    // 100 datagrams are ever outstanding.
    for (int i = 0; i < kBurst; ++i) {
        ASSERT_TRUE(peer.SendTo("127.0.0.1", port, QByteArray::number(i)));
        // Keep within the default socket queue: let the endpoint drain now and then.
        if (i % 100 == 99)
            ASSERT_TRUE(WaitFor(static_cast<size_t>(i + 1)));
    }
    ASSERT_TRUE(WaitFor(kBurst));
    for (int i = 0; i < kBurst; ++i) {
        // Each payload is its own index, so a lost, repeated or swapped datagram shows as a
        // mismatch at the first place it affects.
        ASSERT_EQ(got[static_cast<size_t>(i)].data, QByteArray::number(i)) << "at " << i;
    }
}

TEST_F(EndpointTest, SendsFromItsOwnPortToResolvedHosts) {
    UdpSocket peer;
    // The mixed-case name must resolve to the loopback address, and the datagram must leave from
    // the port bound in SetUp.
    endpoint.SendText("LoCaLhOsT", peer.port(), "hello");
    auto r = peer.Receive();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->data, QByteArray("hello"));
    EXPECT_EQ(r->port, port);
    EXPECT_EQ(r->address, "127.0.0.1");

    // An empty text still sends a datagram, one of zero bytes.
    endpoint.SendText("127.0.0.1", peer.port(), "");
    r = peer.Receive();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->data.size(), 0);
    EXPECT_EQ(r->port, port);
}

TEST_F(EndpointTest, ErrorsOfSending) {
    try {
        endpoint.SendText("", 9, "x");
        FAIL() << "an empty host resolved";
    } catch (const net::EIdSocketError& e) {
        EXPECT_EQ(e.LastError(), net::kHostNotFound);
        EXPECT_EQ(QByteArray(e.what()), QByteArray("Socket Error # 11001\r\nHost not found."));
    }
    // 70000 bytes exceed what one UDP datagram can hold, which has an exception type of its own.
    EXPECT_THROW(endpoint.SendText("127.0.0.1", 9, QByteArray(70000, 'x')),
                 net::EIdPackageSizeTooBig);
}

// A failed socket call keeps the host's own number beside Windows Sockets'
// (a console program words it as its host does); the window's text stays.
TEST_F(EndpointTest, ASocketErrorKeepsTheHostsNumber) {
    try {
        endpoint.SendText("127.0.0.1", 0, "x"); // no datagram goes to port 0
        FAIL() << "a send to port 0 went";
    } catch (const net::EIdSocketError& e) {
#ifdef _WIN32
        EXPECT_EQ(e.HostError(), 0); // the Windows number is the host's own
#else
        EXPECT_EQ(e.LastError(), 10022); // WSAEINVAL
        EXPECT_EQ(QByteArray(e.what()), QByteArray("Socket Error # 10022\r\nInvalid argument."));
        EXPECT_EQ(e.HostError(), EINVAL);
#endif
    }
}

TEST(EndpointResolve, UnknownNameIsHostNotFound) {
    // The resolver may ask a name server: only where nothing can leave.
    if (qEnvironmentVariableIsEmpty("TOLVANE_ISOLATED"))
        GTEST_SKIP() << "needs a private network namespace";
    try {
        // The .invalid top-level domain is reserved and never resolves. Only the end of the
        // message is compared, which leaves the error number open.
        net::ResolveHost("no-such-host.invalid");
        FAIL();
    } catch (const net::EIdSocketError& e) {
        EXPECT_TRUE(QByteArray(e.what()).endsWith("Host not found."));
    }
}

TEST(EndpointSend, ClosedEndpointOpensFirstAndThenReceives) {
    UdpSocket peer;
    net::ReceiveQueue queue;
    net::Endpoint e(queue);
    std::vector<QByteArray> got;
    e.OnUDPRead = [&](net::Endpoint&, QByteArrayView d, const net::Binding&) {
        got.push_back(d.toByteArray());
    };
    e.DefaultPort = 0;
    EXPECT_FALSE(e.Active());
    // Nothing has called SetActive: the send itself must open the endpoint.
    e.SendText("127.0.0.1", peer.port(), "first");
    EXPECT_TRUE(e.Active());
    auto r = peer.Receive();
    ASSERT_TRUE(r);
    // The answer goes to the source port of the first datagram, so its arrival shows that the
    // endpoint listens on the port it sent from.
    ASSERT_TRUE(peer.SendTo("127.0.0.1", r->port, "back"));
    ASSERT_TRUE(PumpUntil([&] { return !got.empty(); }));
    EXPECT_EQ(got.front(), QByteArray("back"));
    // got is declared after e and so destroyed before it, while the handler refers to got; closing
    // here comes before either goes.
    e.SetActive(false);
    EXPECT_FALSE(e.Active());
}

struct QuadCase {
    const char* text;
    bool numeric;
};

TEST(DottedQuad, OnlyFourDecimalParts) {
    // Spaces at either end are refused, not trimmed, and 0001 is refused though its value would
    // fit a part.
    const QuadCase cases[] = {{"192.168.1.7", true}, {"0.0.0.0", true},   {"255.255.255.255", true},
                              {"1.2.3.256", false},  {"1.2.3", false},    {"1.2.3.4.5", false},
                              {" 1.2.3.4", false},   {"1.2.3.4 ", false}, {"a.b.c.d", false},
                              {"1..2.3", false},     {"", false},         {"0001.2.3.4", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(net::ParseDottedQuad(c.text).has_value(), c.numeric);
    }
    // The first part is the highest byte: 192, 168, 1, 7 are C0, A8, 01, 07. AddressText turns the
    // same number back into text.
    EXPECT_EQ(*net::ParseDottedQuad("192.168.1.7"), 0xC0A80107u);
    EXPECT_EQ(net::AddressText(0xC0A80107u), QByteArray("192.168.1.7"));
}

struct ErrnoCase {
    int code;
    const char* text;
};

TEST(SocketErrorText, MapsErrnoToTheOperatorsTexts) {
    using namespace testing_support;
    // Texts are compared exactly, including the space after "Operation would block." and the
    // missing full stop of "Directory not empty". An unknown code such as 12345 gives an empty
    // string, not a null pointer.
    const ErrnoCase cases[] = {{kAccessDenied, "Access denied."},
                               {kAddressInUse, "Address already in use."},
                               {kAddressNotAvailable, "Cannot assign requested address."},
                               {kNetworkUnreachable, "Network is unreachable."},
                               {kWouldBlock, "Operation would block. "},
                               {kNotEmpty, "Directory not empty"},
                               {net::kHostNotFound, "Host not found."},
                               {12345, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_STREQ(net::SocketErrorText(c.code), c.text);
    }
    EXPECT_EQ(net::SocketErrorMessage(kNetworkUnreachable),
              QByteArray("Socket Error # ") + QByteArray::number(kNetworkUnreachable) +
                  "\r\nNetwork is unreachable.");
}

} // namespace
