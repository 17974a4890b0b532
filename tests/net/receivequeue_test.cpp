// Several endpoints of one thread and their shared queue, with real sockets on
// 127.0.0.1: arrival order across the sockets, the merge of the readers'
// batches, deactivation, nested event loops and the byte cap.
#include "net/endpoint.h"
#include "net/receivequeue_p.h"
#include "support/udp.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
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
            e = std::make_unique<net::Endpoint>(queue);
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
    bool QueuedAtLeast(std::size_t n) const {
        for (int i = 0; i < 500 && queue.Size() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return queue.Size() >= n;
    }

    net::ReceiveQueue queue; // outlives the endpoints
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

TEST_F(Queue, UnderAStreamACallPostedFromAHandlerWaitsAtMostOneSlice) {
    // A steady stream over the three sockets keeps the readers waking the
    // thread; calls posted from handlers (as input, timers and paints are
    // queued meanwhile) must still come in between, not wait for the stream
    // to pause: between a call's post and its run, at most one slice begins.
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        const QByteArray text(150, 'x');
        for (int i = 0; i < 100'000 && !stop; ++i) {
            ASSERT_TRUE(peer.SendTo("127.0.0.1", ports[static_cast<size_t>(i % 3)], text));
            if (i % 10 == 9)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    int begun = 0; // slices begun
    bool sliceOpen = false;
    for (auto& e : endpoints)
        e->OnSliceEnd = [&] { sliceOpen = false; };
    std::vector<int> between;
    bool owed = false;
    onDelivery = [&](const Got&) {
        if (!sliceOpen) {
            sliceOpen = true;
            ++begun;
        }
        if (owed || got.size() % 40 != 0)
            return;
        owed = true;
        QMetaObject::invokeMethod(
            &queue,
            [&, at = begun] {
                between.push_back(begun - at);
                owed = false;
            },
            Qt::QueuedConnection);
    };
    const bool ran = PumpUntil([&] { return between.size() >= 30; }, 60'000);
    stop = true;
    sender.join();
    onDelivery = nullptr;
    for (auto& e : endpoints)
        e->OnSliceEnd = nullptr;
    ASSERT_TRUE(ran) << "calls run: " << between.size()
                     << " of 30, datagrams handed on: " << got.size();
    EXPECT_LE(*std::max_element(between.begin(), between.end()), 1)
        << "slices begun between a call's post and its run, per call: "
        << testing::PrintToString(between);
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
        const std::size_t before = queue.Size();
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
    const QByteArray big(8192, 'x');
    int sentCount = 0;
    for (int still = 0; still < 5 && sentCount < 20000;) {
        const std::size_t before = queue.Size();
        for (int i = 0; i < 8; ++i, ++sentCount)
            ASSERT_TRUE(peer.SendTo("127.0.0.1", ports[0], big));
        for (int wait = 0; wait < 20 && queue.Size() < before + 8; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        still = queue.Size() == before ? still + 1 : 0;
    }
    const auto full = static_cast<std::size_t>(net::ReceiveQueue::DatagramsWithinCap(8192));
    EXPECT_GE(queue.Size(), full);
    EXPECT_LE(queue.Size(), full + net::Endpoint::kBatch);
    EXPECT_GT(sentCount, static_cast<int>(queue.Size()));
    // Taken from, the queue has room again and the reader goes on.
    ASSERT_TRUE(PumpUntil([&] { return got.size() >= full; }));
    PumpFor(100);
    Send(1, "after the flood");
    ASSERT_TRUE(PumpUntil([&] { return got.back() == Got{1, "after the flood"}; }));
}

TEST_F(Queue, TheCapHoldsSmallDatagramsDensely) {
    // 200,000 datagrams of 150 bytes over the three sockets while the
    // window's thread takes nothing: all of them are held, within the cap.
    constexpr int kCount = 200'000;
    ASSERT_GE(net::ReceiveQueue::DatagramsWithinCap(150), kCount);
    QByteArray payload(150, 'p');
    int sentCount = 0;
    while (sentCount < kCount) {
        // A round at a time, as fast as the readers queue them (the host's
        // queue of a socket holds only a few hundred small ones).
        for (int i = 0; i < 96 && sentCount < kCount; ++i, ++sentCount) {
            std::memcpy(payload.data(), &sentCount, sizeof sentCount);
            ASSERT_TRUE(
                peer.SendTo("127.0.0.1", ports[static_cast<size_t>(sentCount % 3)], payload));
        }
        // Without sleeping: a reader left alone for a few milliseconds goes
        // to sleep itself, and waking it takes as long again.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (queue.Size() < static_cast<std::size_t>(sentCount) &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        ASSERT_EQ(queue.Size(), static_cast<std::size_t>(sentCount)) << "lost at " << sentCount;
    }
    EXPECT_LE(queue.Bytes(), net::ReceiveQueue::kByteCap);
    // Each comes out once, in the order sent (one sender: its order is the
    // order of arrival).
    ASSERT_TRUE(PumpUntil([&] { return got.size() >= static_cast<std::size_t>(kCount); }, 60000));
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kCount));
    for (int i = 0; i < kCount; ++i) {
        int n = -1;
        std::memcpy(&n, got[static_cast<size_t>(i)].data.constData(), sizeof n);
        ASSERT_EQ(n, i);
        ASSERT_EQ(got[static_cast<size_t>(i)].endpoint, i % 3);
        ASSERT_EQ(got[static_cast<size_t>(i)].data.size(), 150);
    }
    EXPECT_EQ(queue.Bytes() <= 3 * net::ReceiveQueue::kChunkCharge, true)
        << "handed on, only the chunks the readers fill stay counted: " << queue.Bytes();
}

// Readers driven by the test itself: each appends batches of made-up
// datagrams with stamps of its choosing, as a reader thread would. Their
// sockets are real and stay empty, so a look into them finds nothing.
class Merge : public ::testing::Test {
protected:
    struct Reader {
        net::Source* source = nullptr;
        net::UdpSocket socket;
        net::Chunk* chunk = nullptr;
        std::vector<net::Chunk*> given;
    };
    void SetUp() override {
        endpoint.DefaultPort = 0;
        endpoint.OnUDPRead = [this](net::Endpoint&, QByteArrayView d, const net::Binding&) {
            got.push_back(d.toByteArray());
        };
        endpoint.SetActive(true);
        for (Reader& r : readers) {
            r.socket = net::UdpSocket::Open();
            r.socket.Bind(0);
            r.source = queue.Attach(&endpoint, r.socket);
        }
    }
    void TearDown() override {
        for (Reader& r : readers) {
            queue.Detach(r.source);
            for (net::Chunk* c : r.given)
                delete c;
            r.socket.Close();
        }
    }
    // One receive call's batch: datagrams named by their stamps' offsets
    // from base, appended in the order given.
    void Append(Reader& r, const std::vector<std::int64_t>& offsets, bool emptied) {
        ASSERT_TRUE(queue.BeginReceive(r.source, stop));
        Begun(r, offsets, emptied);
    }
    void Begun(Reader& r, const std::vector<std::int64_t>& offsets, bool emptied) {
        std::vector<net::Placed> batch;
        for (std::int64_t o : offsets) {
            const QByteArray text = QByteArray::number(o);
            if (!r.chunk || r.chunk->used + 32 > r.chunk->capacity ||
                r.chunk->received.size() + batch.size() >= net::ReceiveQueue::kChunkEntries) {
                // A new chunk; the last one is the queue's to give back.
                r.chunk = new net::Chunk(net::ReceiveQueue::kChunkBytes);
            }
            net::Placed p{r.chunk, {}};
            p.received.stamp = base + o;
            p.received.offset = static_cast<std::uint32_t>(r.chunk->used);
            p.received.size = static_cast<std::uint32_t>(text.size());
            std::memcpy(r.chunk->payload.get() + r.chunk->used, text.constData(),
                        static_cast<size_t>(text.size()));
            r.chunk->used += static_cast<std::size_t>(text.size());
            batch.push_back(p);
        }
        queue.Append(r.source, batch,
                     emptied ? net::HostNowNs() : std::numeric_limits<std::int64_t>::min(),
                     r.given);
    }

    net::ReceiveQueue queue;
    net::Endpoint endpoint{queue};
    std::array<Reader, 3> readers;
    std::atomic<bool> stop{false};
    // Well in the past: a socket seen empty settles every one of these stamps.
    const std::int64_t base = net::HostNowNs() - 10'000'000'000;
    std::vector<QByteArray> got;
};

TEST_F(Merge, OneReaderLateByManyBatchesStillComesInStampOrder) {
    // Stamps interleave over the three readers (3i, 3i+1, 3i+2). Readers 0
    // and 1 append 100 batches of 64 while reader 2 has begun a receive and
    // not yet appended: nothing may be handed on, since its socket may hold
    // the earliest. Then reader 2 appends all of its datagrams.
    constexpr int kBatches = 100;
    constexpr int kBatch = 64;
    ASSERT_TRUE(queue.BeginReceive(readers[2].source, stop));
    for (int b = 0; b < kBatches; ++b) {
        for (int k = 0; k < 2; ++k) {
            std::vector<std::int64_t> offsets;
            for (int i = 0; i < kBatch; ++i)
                offsets.push_back(3 * (b * kBatch + i) + k);
            Append(readers[static_cast<size_t>(k)], offsets, true);
        }
    }
    PumpFor(30);
    EXPECT_TRUE(got.empty()) << got.size() << " handed on before the late reader appended";
    EXPECT_EQ(queue.Size(), static_cast<std::size_t>(2 * kBatches * kBatch));
    for (int b = 0; b < kBatches; ++b) {
        std::vector<std::int64_t> offsets;
        for (int i = 0; i < kBatch; ++i)
            offsets.push_back(3 * (b * kBatch + i) + 2);
        if (b == 0)
            Begun(readers[2], offsets, false);
        else
            Append(readers[2], offsets, b == kBatches - 1);
    }
    constexpr int kAll = 3 * kBatches * kBatch;
    ASSERT_TRUE(PumpUntil([&] { return got.size() >= static_cast<std::size_t>(kAll); }));
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kAll));
    for (int i = 0; i < kAll; ++i)
        ASSERT_EQ(got[static_cast<size_t>(i)], QByteArray::number(i));
    // Every chunk that a reader has moved on from comes back at its next append.
    std::size_t given = 0;
    for (Reader& r : readers) {
        Append(r, {}, true);
        given += r.given.size();
    }
    EXPECT_GE(given, static_cast<std::size_t>(3 * (kBatches * kBatch / 448 - 1)));
}

TEST_F(Merge, StampsDecideWithinAndBetweenTheReaders) {
    // A table of rounds: each reader's batches (offsets in its socket's
    // order), then what must come out. Within a reader a datagram stamped
    // before others of its batch goes before them; between readers the
    // earlier first datagram goes first.
    struct Round {
        const char* name;
        std::vector<std::vector<std::int64_t>> batches; // per reader
        std::vector<std::int64_t> expected;
    };
    const std::vector<Round> rounds = {
        {"interleaved", {{1, 4, 7}, {2, 5, 8}, {3, 6, 9}}, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"one reader only", {{10, 11, 12}, {}, {}}, {10, 11, 12}},
        {"runs", {{20, 21, 22, 40}, {30, 31}, {23, 50}}, {20, 21, 22, 23, 30, 31, 40, 50}},
        {"a socket's datagrams put in stamp order", {{62, 61, 70}, {65}, {}}, {61, 62, 65, 70}},
        {"equal stamps", {{80}, {80}, {80}}, {80, 80, 80}},
    };
    for (const Round& round : rounds) {
        SCOPED_TRACE(round.name);
        got.clear();
        for (std::size_t k = 0; k < 3; ++k)
            Append(readers[k], round.batches[k], true);
        ASSERT_TRUE(PumpUntil([&] { return got.size() >= round.expected.size(); }));
        PumpFor(5);
        std::vector<QByteArray> expected;
        for (std::int64_t o : round.expected)
            expected.push_back(QByteArray::number(o));
        EXPECT_EQ(got, expected);
    }
}

TEST_F(Merge, ADatagramThatReachedItsSocketLateGoesBeforeThoseStampedAfterIt) {
    // The host put 20 in reader 0's socket after 30: it comes in the reader's
    // next receive, while 30 is not yet handed on, and must still come before
    // 25 of the other socket and 30. One handed on already is not overtaken:
    // 5, coming after 40 was shown, follows it.
    Append(readers[0], {10, 30}, false);
    Append(readers[0], {20}, true);
    Append(readers[1], {25}, true);
    Append(readers[2], {}, true);
    ASSERT_TRUE(PumpUntil([&] { return got.size() >= 4; }));
    Append(readers[0], {40}, true);
    ASSERT_TRUE(PumpUntil([&] { return got.size() >= 5; }));
    Append(readers[0], {5}, true);
    ASSERT_TRUE(PumpUntil([&] { return got.size() >= 6; }));
    PumpFor(5);
    const std::vector<QByteArray> expected = {"10", "20", "25", "30", "40", "5"};
    EXPECT_EQ(got, expected);
}

TEST_F(Merge, ASocketSeenEmptyDoesNotSettleWhatIsStillOnItsWay) {
    // A datagram stamped just now on one socket while the others are idle and
    // empty, so a look into them finds nothing; then one stamped a little
    // earlier turns up on another socket, as one the host had stamped but not
    // yet put there. It must come first.
    std::vector<QByteArray> expected = {"earlier", "now"};
    const auto one = [&](Reader& r, const char* text, std::int64_t stamp) {
        if (!r.chunk)
            r.chunk = new net::Chunk(net::ReceiveQueue::kChunkBytes);
        net::Placed p{r.chunk, {}};
        p.received.stamp = stamp;
        p.received.offset = static_cast<std::uint32_t>(r.chunk->used);
        p.received.size = static_cast<std::uint32_t>(std::strlen(text));
        std::memcpy(r.chunk->payload.get() + r.chunk->used, text, p.received.size);
        r.chunk->used += p.received.size;
        std::vector<net::Placed> batch{p};
        ASSERT_TRUE(queue.BeginReceive(r.source, stop));
        queue.Append(r.source, batch, std::numeric_limits<std::int64_t>::min(), r.given);
    };
    const std::int64_t now = net::HostNowNs();
    one(readers[0], "now", now);
    QCoreApplication::processEvents(); // a slice looks, finds the others empty
    const std::int64_t looked = net::HostNowNs();
    one(readers[1], "earlier", now - 1000);
    ASSERT_TRUE(PumpUntil([&] { return got.size() >= 2; }));
    if (looked - now < net::ReceiveQueue::kHandOverNs)
        EXPECT_EQ(got, expected);
    else
        GTEST_SKIP() << "this thread ran too late to look within the hand-over time";
}

TEST_F(Merge, TheHandOverTimeWaitedForGrowsWithTheLagsSeen) {
    // A datagram that turns up stamped 3 ms before its socket was seen empty
    // was handed over that late: from then on the queue waits twice as long.
    EXPECT_EQ(queue.HandOverNs(), net::ReceiveQueue::kHandOverNs);
    Reader& r = readers[0];
    const std::int64_t seen = net::HostNowNs();
    r.chunk = new net::Chunk(net::ReceiveQueue::kChunkBytes);
    std::vector<net::Placed> none;
    ASSERT_TRUE(queue.BeginReceive(r.source, stop));
    queue.Append(r.source, none, seen, r.given); // the socket emptied
    net::Placed p{r.chunk, {}};
    p.received.stamp = seen - 3'000'000;
    std::vector<net::Placed> late{p};
    ASSERT_TRUE(queue.BeginReceive(r.source, stop));
    queue.Append(r.source, late, std::numeric_limits<std::int64_t>::min(), r.given);
    EXPECT_EQ(queue.HandOverNs(), 6'000'000);
    ASSERT_TRUE(PumpUntil([&] { return got.size() == 1; }));
    EXPECT_EQ(queue.OutOfOrder(), 0u);
}

} // namespace
