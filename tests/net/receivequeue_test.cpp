// Several endpoints of one thread and their shared queue, with real sockets on
// 127.0.0.1: arrival order across the sockets, deactivation, nested event
// loops and the byte cap.
#include "net/endpoint.h"
#include "net/receivequeue.h"
#include "support/udp.h"

#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using testing_support::PumpFor;
using testing_support::PumpUntil;
using testing_support::UdpSocket;

namespace {

struct Got {
    int endpoint;
    QByteArray data;
    friend bool operator==(const Got&, const Got&) = default;
};

void PrintTo(const Got& g, std::ostream* os) {
    *os << g.endpoint << ":" << g.data.toStdString();
}

// Three open endpoints on free ports that record what they are handed, in one
// list, and check that handler calls never overlap.
class Queue : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 3; ++i) {
            auto& e = endpoints[static_cast<size_t>(i)];
            e = std::make_unique<net::Endpoint>();
            e->DefaultPort = 0;
            e->OnUDPRead = [this, i](net::Endpoint&, QByteArrayView d, const net::Binding&) {
                EXPECT_FALSE(inHandler) << "handler calls overlap";
                inHandler = true;
                got.push_back({i, d.toByteArray()});
                if (onDelivery)
                    onDelivery(got.back());
                inHandler = false;
            };
            e->OnSliceEnd = [this] { ++slices; };
            e->SetActive(true);
            ports[static_cast<size_t>(i)] = e->Bindings().front().Port;
        }
        testing_support::WaitForArrivalStamps();
    }
    // Sends back to back but for a short pause after every 30, so that the
    // readers, not the test, set the pace even on a slow machine (the host's
    // queue of a socket holds only a few hundred).
    void Send(int endpoint, const QByteArray& data) {
        ASSERT_TRUE(peer.SendTo("127.0.0.1", ports[static_cast<size_t>(endpoint)], data));
        sent.push_back({endpoint, data});
        if (sent.size() % 30 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Waits, without running the event loop, until the readers have queued n.
    static bool QueuedAtLeast(std::size_t n) {
        const auto queue = net::ReceiveQueue::OfThisThread();
        for (int i = 0; i < 500 && queue->Size() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return queue->Size() >= n;
    }

    std::array<std::unique_ptr<net::Endpoint>, 3> endpoints;
    std::array<int, 3> ports{};
    UdpSocket peer;
    std::vector<Got> sent;
    std::vector<Got> got;
    std::function<void(const Got&)> onDelivery;
    bool inHandler = false;
    int slices = 0;
};

TEST_F(Queue, ArrivalOrderAcrossTheSockets) {
    // Pairs sent back to back in both orders over two sockets, then a
    // round-robin burst over all three: once while the window's thread is
    // busy elsewhere (everything waits in the queue), once while it takes.
    for (bool busy : {true, false}) {
        SCOPED_TRACE(busy ? "taken afterwards" : "taken meanwhile");
        sent.clear();
        got.clear();
        int n = 0;
        const auto sendAll = [&] {
            for (int pair = 0; pair < 60; ++pair) {
                Send(2, QByteArray::number(n++));
                Send(0, QByteArray::number(n++));
            }
            for (int pair = 0; pair < 60; ++pair) {
                Send(0, QByteArray::number(n++));
                Send(2, QByteArray::number(n++));
            }
            for (int i = 0; i < 300; ++i)
                Send(i % 3, QByteArray::number(n++));
        };
        if (busy) {
            sendAll();
            ASSERT_TRUE(QueuedAtLeast(sent.size()));
        } else {
            std::thread sender(sendAll);
            PumpUntil([&] { return got.size() >= 540; });
            sender.join();
        }
        ASSERT_TRUE(PumpUntil([&] { return got.size() >= sent.size(); }));
        EXPECT_EQ(got, sent);
    }
}

TEST_F(Queue, DeactivationDropsWhatItsReaderQueuedAndStopsIt) {
    for (int i = 0; i < 200; ++i) {
        Send(0, "a" + QByteArray::number(i));
        Send(1, "b" + QByteArray::number(i));
    }
    ASSERT_TRUE(QueuedAtLeast(400));
    endpoints[0]->SetActive(false);
    EXPECT_FALSE(endpoints[0]->Active());
    ASSERT_TRUE(PumpUntil([&] { return got.size() >= 200; }));
    PumpFor(50);
    std::vector<Got> expected;
    for (int i = 0; i < 200; ++i)
        expected.push_back({1, "b" + QByteArray::number(i)});
    EXPECT_EQ(got, expected);

    // Opened again, it receives again, and only what arrives from then on.
    endpoints[0]->SetActive(true);
    ASSERT_TRUE(peer.SendTo("127.0.0.1", endpoints[0]->Bindings().front().Port, "again"));
    ASSERT_TRUE(PumpUntil([&] { return got.size() >= 201; }));
    EXPECT_EQ(got.back(), (Got{0, "again"}));
}

TEST_F(Queue, AHandlerThatClosesAnEndpointFinishesAndNothingMoreOfItArrives) {
    onDelivery = [&](const Got& g) {
        if (g == Got{1, "b10"}) {
            endpoints[0]->SetActive(false);
            endpoints[1]->SetActive(false); // its own endpoint too
            got.push_back({9, "after close"});
        }
    };
    for (int i = 0; i < 50; ++i) {
        Send(0, "a" + QByteArray::number(i));
        Send(1, "b" + QByteArray::number(i));
        Send(2, "c" + QByteArray::number(i));
    }
    ASSERT_TRUE(QueuedAtLeast(150));
    ASSERT_TRUE(PumpUntil([&] { return got.size() >= 2 * 11 + 1 + 50; }));
    PumpFor(50);
    const auto closeAt = std::find(got.begin(), got.end(), Got{9, "after close"});
    ASSERT_NE(closeAt, got.end());
    EXPECT_EQ(*(closeAt - 1), (Got{1, "b10"}));
    for (auto it = closeAt + 1; it != got.end(); ++it)
        EXPECT_EQ(it->endpoint, 2) << it->data.toStdString();
    EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const Got& g) { return g.endpoint == 2; }),
              50);
}

TEST_F(Queue, NestedEventLoopsDeliverButNeverInsideAHandler) {
    // A handler that runs an event loop of its own sees no other datagram
    // before it returns (the fixture's handler checks for overlap).
    onDelivery = [&](const Got& g) {
        if (g.data == "first") {
            QEventLoop inner;
            QTimer::singleShot(50, &inner, &QEventLoop::quit);
            inner.exec();
        }
    };
    Send(0, "first");
    Send(1, "second");
    Send(2, "third");
    ASSERT_TRUE(PumpUntil([&] { return got.size() >= 3; }));
    EXPECT_EQ(got, sent);

    // A nested loop outside a handler, as a modal dialog's, goes on delivering.
    got.clear();
    sent.clear();
    onDelivery = nullptr;
    bool deliveredInside = false;
    QTimer::singleShot(0, [&] {
        QEventLoop dialog;
        Send(1, "while a dialog is open");
        QTimer::singleShot(0, [&] {
            deliveredInside = PumpUntil([&] { return !got.empty(); });
            dialog.quit();
        });
        dialog.exec();
    });
    ASSERT_TRUE(PumpUntil([&] { return !got.empty(); }));
    EXPECT_TRUE(deliveredInside);
}

TEST_F(Queue, ASliceEndsOnceForEachEndpointThatDelivered) {
    for (int i = 0; i < 10; ++i)
        Send(i % 2, QByteArray::number(i));
    ASSERT_TRUE(QueuedAtLeast(10));
    ASSERT_TRUE(PumpUntil([&] { return got.size() >= 10; }));
    PumpFor(20);
    // One slice took all ten: one end for each of the two endpoints.
    EXPECT_EQ(slices, 2);
}

TEST_F(Queue, PayloadsStayWholeWhileTheReadersReuseTheirBlocks) {
    // Rounds of datagrams of changing sizes: in some the earlier round is
    // still queued, unhanded, while the next arrives, so its blocks are in use;
    // in others it has been handed on, so its blocks are free to be used again.
    // Every payload must come out as it was sent.
    int serial = 0;
    const auto payload = [&](int size) {
        QByteArray p(size, '\0');
        for (int k = 0; k < size; ++k)
            p[k] = static_cast<char>('a' + (serial * 7 + k) % 26);
        ++serial;
        return p;
    };
    for (int round = 0; round < 12; ++round) {
        const int size = (round % 4 == 3) ? 8192 : 40 + 97 * round;
        const std::size_t before = net::ReceiveQueue::OfThisThread()->Size();
        for (int i = 0; i < 20; ++i) {
            Send(round % 3 == 2 ? 1 : 0, payload(size - i % 3));
            // The host's queue of a socket holds only about a dozen of the
            // largest: the reader must keep up.
            if (size > 2000 && i % 4 == 3)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (round % 2 == 0)
            ASSERT_TRUE(QueuedAtLeast(before + 20)); // left queued for the next round
        else
            ASSERT_TRUE(PumpUntil([&] { return got.size() == sent.size(); }))
                << "round " << round << ": " << got.size() << " of " << sent.size();
    }
    ASSERT_TRUE(PumpUntil([&] { return got.size() == sent.size(); }));
    EXPECT_EQ(got, sent);
}

TEST_F(Queue, AFullQueueStopsItsReadersSoMemoryStaysBounded) {
    // The largest datagrams while the window's thread takes nothing, sent a
    // few at a time as fast as the reader queues them, until the queue grows
    // no more: it stops at the cap (plus one batch of a reader), and the rest
    // stays in or overflows the socket's own queue.
    const auto queue = net::ReceiveQueue::OfThisThread();
    const QByteArray big(8192, 'x');
    int sentCount = 0;
    for (int still = 0; still < 5 && sentCount < 20000;) {
        const std::size_t before = queue->Size();
        for (int i = 0; i < 8; ++i, ++sentCount)
            ASSERT_TRUE(peer.SendTo("127.0.0.1", ports[0], big));
        for (int wait = 0; wait < 20 && queue->Size() < before + 8; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        still = queue->Size() == before ? still + 1 : 0;
    }
    constexpr std::int64_t perDatagram = 8192 + net::ReceiveQueue::kOverhead;
    const auto full = static_cast<std::size_t>(net::ReceiveQueue::kByteCap / perDatagram);
    EXPECT_GE(queue->Size(), full);
    EXPECT_LE(queue->Size(), full + net::Endpoint::kBatch);
    EXPECT_GT(sentCount, static_cast<int>(queue->Size()));
    // Taken from, the queue has room again and the reader goes on.
    ASSERT_TRUE(PumpUntil([&] { return got.size() >= full; }));
    PumpFor(100);
    Send(1, "after the flood");
    ASSERT_TRUE(PumpUntil([&] { return got.back() == Got{1, "after the flood"}; }));
}

} // namespace
