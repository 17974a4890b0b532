// The reader thread: its loop over the endpoints' sockets, and their joins
// and leaves, handed to the thread and acknowledged by it.
#include "net/reader.h"

#include "net/chunks.h"
#include "net/receivequeue_p.h"

#include <pthread.h>

#include <algorithm>
#include <limits>
#include <memory>

namespace net {

Reader::Reader(ReceiveQueue& queue) : queue_(queue) {}

Reader::~Reader() {
    if (thread_.joinable()) {
        // Every endpoint has left before the queue goes; this is for safety.
        {
            const std::lock_guard guard(lock_);
            changes_.push_back({nullptr, nullptr, 0, nullptr}); // every socket leaves
        }
        Signal();
        thread_.join();
    }
}

void Reader::Signal() {
    changed_ = true;
    wake_.Post();
    queue_.WakeReaders();
}

void Reader::Add(Source* source, const UdpSocket& socket, std::size_t size,
                 std::atomic<std::uint64_t>* oversized) {
    {
        const std::lock_guard guard(lock_);
        changes_.push_back({source, &socket, size, oversized});
        ++asked_;
    }
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread([this] { Run(); });
        } catch (...) {
            // No thread to read it: the socket does not join.
            const std::lock_guard guard(lock_);
            changes_.pop_back();
            --asked_;
            throw;
        }
        ::pthread_setname_np(thread_.native_handle(), "udp-reader");
    }
    ++members_;
    Signal();
}

void Reader::Remove(Source* source) {
    std::unique_lock guard(lock_);
    changes_.push_back({source, nullptr, 0, nullptr});
    const std::uint64_t mine = ++asked_;
    guard.unlock();
    Signal();
    guard.lock();
    applied_.wait(guard, [&] { return done_ >= mine; });
    guard.unlock();
    if (--members_ == 0)
        thread_.join(); // it ends once it has no socket left
}

std::vector<Reader::Change> Reader::TakeChanges() {
    std::vector<Change> taken;
    const std::lock_guard guard(lock_);
    taken.swap(changes_);
    return taken;
}

void Reader::Applied() {
    {
        const std::lock_guard guard(lock_);
        // Only what was taken is in effect; a change asked since keeps
        // changed_ set and is taken next.
        if (changes_.empty())
            done_ = asked_;
        else
            done_ = asked_ - changes_.size();
    }
    applied_.notify_all();
}

void Reader::Run() {
    // One socket as the thread reads it: its receive buffers, the chunks its
    // datagrams are copied into, and whether it most likely holds more.
    struct Member {
        Member(Source* s, const UdpSocket& u, std::size_t size, std::atomic<std::uint64_t>* over)
            : source(s), socket(u), received(size), chunks(size), oversized(over) {
            batch.reserve(ReceiveBatch::kCount);
        }
        Source* source;
        const UdpSocket& socket;
        ReceiveBatch received;
        Chunks chunks;
        std::atomic<std::uint64_t>* oversized;
        std::vector<Placed> batch;
        bool again = false; // its last receive filled the batch
    };
    std::vector<std::unique_ptr<Member>> members;
    ReadyWait wait;
    bool watching = false;
    // The wait slice: an idle thread looks once a second whether its spare
    // chunks can go.
    constexpr std::int64_t kWaitSliceNs = 1'000'000'000;
    std::int64_t wakeBy = 0; // steady time by which the owning thread is owed a wake
    for (;;) {
        if (changed_.exchange(false) || !watching) {
            for (const Change& c : TakeChanges()) {
                if (c.socket) {
                    members.push_back(
                        std::make_unique<Member>(c.source, *c.socket, c.size, c.oversized));
                    continue;
                }
                members.erase(std::remove_if(members.begin(), members.end(),
                                             [&](const std::unique_ptr<Member>& m) {
                                                 return !c.source || m->source == c.source;
                                             }),
                              members.end());
            }
            std::vector<const UdpSocket*> sockets;
            for (const auto& m : members)
                sockets.push_back(&m->socket);
            wait.Watch(sockets, wake_);
            watching = true;
            Applied();
            if (members.empty())
                return;
        }
        const bool again = std::any_of(members.begin(), members.end(),
                                       [](const std::unique_ptr<Member>& m) { return m->again; });
        const std::int64_t timeoutNs = again    ? 0
                                       : wakeBy ? std::max<std::int64_t>(0, wakeBy - SteadyNs())
                                                : kWaitSliceNs;
        // The waits here are whole milliseconds or more.
        const int timeoutMs = static_cast<int>((timeoutNs + 999'999) / 1'000'000);
        const int ready = wait.Wait(timeoutMs);
        if (ready < 0)
            continue; // interrupted
        if (wait.WakeReady())
            wake_.Drain();
        if (changed_.load())
            continue;
        if (ready == 0 && !again && !wakeBy) {
            // A second without a datagram: nothing to keep spares for.
            for (const auto& m : members) {
                queue_.TakeGiven(m->source, m->chunks.Given());
                m->chunks.Trim();
            }
            continue;
        }
        for (std::size_t i = 0; i < members.size(); ++i) {
            Member& m = *members[i];
            if (!m.again && !wait.Ready(i))
                continue;
            if (!queue_.BeginReceive(m.source, changed_))
                break;
            const std::int64_t begun = HostNowNs();
            bool emptied = false;
            const int got = m.received.Receive(m.socket, emptied);
            for (int k = 0; k < got; ++k) {
                if (!m.received.Fits(k)) {
                    // Dropped unseen, and counted.
                    if (m.oversized)
                        m.oversized->fetch_add(1, std::memory_order_relaxed);
                    continue;
                }
                Placed p{nullptr, {}};
                p.received.stamp = m.received.Stamp(k);
                p.received.address = m.received.Address(k);
                p.received.port = m.received.Port(k);
                const QByteArrayView data = m.received.Payload(k);
                p.received.size = static_cast<std::uint32_t>(data.size());
                p.chunk = m.chunks.Place(data, p.received.offset);
                m.batch.push_back(p);
            }
            // A failed receive loses what it would have taken.
            std::int64_t due = 0;
            queue_.Append(m.source, m.batch,
                          emptied ? begun : std::numeric_limits<std::int64_t>::min(),
                          m.chunks.Given(), &due);
            if (due)
                wakeBy = due;
            m.chunks.Keep(ReceiveQueue::kSpareChunks);
            m.again = got == ReceiveBatch::kCount;
        }
        // A wake owed from an earlier append may be due by now.
        if (wakeBy && SteadyNs() >= wakeBy)
            wakeBy = queue_.WakeDue();
    }
}

} // namespace net
