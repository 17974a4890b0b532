#pragma once

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>

#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace net {

class Endpoint;

// The host's arrival time stamp of a received message (SCM_TIMESTAMPNS or
// SCM_TIMESTAMP), or the time now where the message carries none; nanoseconds
// of the real-time clock, the clock the host stamps with.
std::int64_t ArrivalStamp(const msghdr& message);
std::int64_t HostNowNs();
// Nanoseconds of the steady clock, for intervals.
std::int64_t SteadyNs();

// One received datagram on its way from a reader thread to the user-interface
// thread.
struct QueuedDatagram {
    struct Source* source = nullptr; // the reader that took it
    std::uint32_t address = 0;       // sender, host order
    std::uint16_t port = 0;          // sender's port
    std::int64_t stamp = 0;          // arrival time in the host (ns, the socket's time stamp)
    // The payload: size bytes at offset of a block that the datagrams of one
    // receive call share, so a batch costs one allocation.
    QByteArray block;
    qsizetype offset = 0;
    qsizetype size = 0;
    // What it counts against the queue's cap: its size and kOverhead, and for
    // the first of a batch also the room of the block that the batch leaves
    // unused, so the cap bounds the memory really held.
    std::int64_t charge = 0;
    QByteArrayView Data() const { return QByteArrayView(block.constData() + offset, size); }
};

// One open endpoint's reader as the queue sees it. Everything but endpoint and
// fd is guarded by the queue's lock.
struct Source {
    Endpoint* endpoint = nullptr;
    int fd = -1;
    bool busy = false;           // between taking datagrams from the socket and appending them
    std::uint64_t receives = 0;  // receive calls begun
    std::int64_t newest = 0;     // stamp of the newest datagram appended
    std::int64_t emptyUntil = 0; // the socket held nothing stamped before this
    // Appended, not yet placed in the queue's order. The owning thread moves
    // them and keeps the vector's room: memory the reader allocates is not
    // freed by another thread, which would make both wait for the allocator.
    std::vector<QueuedDatagram> inbox;
};

// The queue shared by the endpoints of one thread (the user-interface thread).
// Readers append what they receive; the owning thread is woken once per batch
// (through an eventfd its event loop watches) and takes the datagrams in order
// of arrival, a slice bounded in count and time per event-loop turn, handing
// each to its endpoint. Memory is bounded: when the queue holds kByteCap bytes
// a reader stops taking from its socket, so a lasting overload fills the
// host's socket queue, which drops.
//
// Arrival order across the sockets is the order of the host's arrival time
// stamps. A reader may be woken later than another, so a datagram is handed
// on only when no other socket can still bring an earlier one: that socket's
// reader has appended a later one, or its socket is seen to hold nothing
// earlier (a peek, done only when the cheaper facts do not settle it).
class ReceiveQueue : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ReceiveQueue)

public:
    // 64 MiB: about 270,000 datagrams of a typical 150 bytes, so a burst of
    // 400,000 from four senders as fast as they go is kept whole while the
    // window takes the rest (it takes 200,000 to 400,000 a second), or 8,000 of
    // the largest 8192 bytes. A lasting overload then costs at most this much
    // memory besides the memo's own, and a reader overshoots by one batch.
    static constexpr std::int64_t kByteCap = 64 * 1024 * 1024;
    // What one datagram costs in the queue besides its payload.
    static constexpr std::int64_t kOverhead = 96;
    // A slice ends after this many datagrams or this much time, whichever
    // comes first, so timers, input and paints are served under any load.
    static constexpr int kSliceCount = 512;
    static constexpr std::int64_t kSliceNs = 4'000'000;
    // A slice that begins within this time of the last one's end is taken
    // for a flood: it waits up to kFloodWaitNs for more when the queue runs
    // empty before it ends.
    static constexpr std::int64_t kFloodGapNs = 100'000;
    static constexpr std::int64_t kFloodWaitNs = 200'000;

    // The queue of the calling thread, made on first use; it lives as long as
    // an endpoint holds it.
    static std::shared_ptr<ReceiveQueue> OfThisThread();

    ReceiveQueue();
    ~ReceiveQueue() override;

    // Owning thread: a reader starts and ends.
    Source* Attach(Endpoint* endpoint, int fd);
    // After its reader has ended: drops the datagrams it queued that are not
    // yet handed on. A datagram being handled right now finishes.
    void Detach(Source* source);

    // Reader thread.
    // Waits while the queue is full, then marks the start of a receive, which
    // Append ends; false (and no receive begun) when stop was set meanwhile.
    bool BeginReceive(Source* source, const std::atomic<bool>& stop);
    // Appends a batch (in the socket's order) and wakes the owning thread.
    void Append(Source* source, std::vector<QueuedDatagram>& batch);
    // Wakes every reader waiting for room (to see its stop request).
    void WakeReaders();

    // Owning thread: whether a slice is being handed on right now.
    bool InSlice() const { return inSlice_; }
    // Datagrams queued now (for tests and benchmarks).
    std::size_t Size() const;

private:
    void RunSlice();
    // Places the sources' inboxes in the queue's order; with lock_ held.
    void Gather();
    // Whether the head may be handed on; called with lock_ held and the
    // inboxes gathered, and returns so.
    bool MayHandOn(std::unique_lock<std::mutex>& guard);
    void PostWake();

    mutable std::mutex lock_;
    std::condition_variable room_;
    std::deque<QueuedDatagram> queue_; // ordered by stamp
    std::int64_t bytes_ = 0;
    std::vector<std::unique_ptr<Source>> sources_;
    struct Look {
        Source* source;
        std::uint64_t receives; // the source's count when its socket was peeked
        std::int64_t now;
        std::int64_t waiting; // the oldest stamp in its socket, -1 for none
    };
    std::vector<Look> looks_; // owning thread only
    std::atomic<bool> wakePosted_{false};
    std::atomic<std::uint64_t> appends_{0}; // Append calls, for a slice waiting for more
    // The wake: an eventfd that readers write and the owning thread's event
    // loop watches. A socket notifier is served by every nested event loop,
    // a modal dialog's opened from a posted call included, where a posted
    // event is at times held back until that call has returned.
    int wakeFd_ = -1;
    QSocketNotifier* wakeNotifier_ = nullptr;

    // Owning thread only.
    bool inSlice_ = false;
    bool wokenInSlice_ = false;      // a wake came inside a handler's own event loop
    std::int64_t lastSliceEnd_ = 0;  // steady clock, ns
    std::vector<Endpoint*> touched_; // endpoints that delivered in this slice
};

} // namespace net
