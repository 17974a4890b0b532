// Broadcasts and directed sends across a veth pair into a peer namespace.
#include "net/endpoint.h"
#include "net/receivequeue.h"
#include "support/udp.h"

#include <gtest/gtest.h>

using testing_support::UdpSocket;

namespace {

TEST(EndpointBroadcast, PeerReceivesWithTheEndpointsPortAsSource) {
    const QByteArray peerNetns = qgetenv("TOLVANE_PEER_NETNS");
    const QByteArray peerAddr = qgetenv("TOLVANE_PEER_ADDR");
    ASSERT_FALSE(peerNetns.isEmpty()) << "run through tests/lib/pair.sh";
    UdpSocket peer("0.0.0.0", 0, peerNetns.constData());
    ASSERT_TRUE(peer.bound());

    net::ReceiveQueue queue;
    net::Endpoint e(queue);
    e.DefaultPort = 0;
    e.SetBroadcastEnabled(true);
    e.SetActive(true);
    const int own = e.Bindings().front().Port;

    e.BroadcastText("to everyone", peer.port());
    auto r = peer.Receive();
    ASSERT_TRUE(r) << "no broadcast arrived";
    EXPECT_EQ(r->data, QByteArray("to everyone"));
    EXPECT_EQ(r->port, own);
    EXPECT_EQ(r->address, qgetenv("TOLVANE_OWN_ADDR").toStdString());

    // The permission stays on: a directed send to the subnet broadcast works too.
    e.SendText("10.250.0.255", peer.port(), "subnet");
    r = peer.Receive();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->data, QByteArray("subnet"));

    e.SendText(peerAddr, peer.port(), "direct");
    r = peer.Receive();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->data, QByteArray("direct"));
    EXPECT_EQ(r->port, own);
}

} // namespace
