#pragma once

#include <QObject>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

namespace net {

class Endpoint;
class Reader;
class UdpSocket;
struct Chunk;
struct Source;
struct Placed;
class OwnerWake;

// The host's real-time clock in nanoseconds, the clock it stamps arrivals with.
std::int64_t HostNowNs();
// Nanoseconds of the steady clock, for intervals.
std::int64_t SteadyNs();

// Where one received datagram lies in its chunk, and what it came with.
struct Received {
    std::int64_t stamp = 0;    // arrival time in the host (ns, the socket's time stamp)
    std::uint32_t address = 0; // sender, host order
    std::uint32_t offset = 0;  // of its payload in the chunk
    std::uint32_t size = 0;
    std::uint16_t port = 0; // sender's port
};

// The queue shared by the endpoints of one thread (the user-interface thread).
// The reader (Reader, one thread for the queue's sockets) appends what it
// receives; the owning thread is woken once per slice, a wake that waits up
// to kWakeDelayNs for company unless kWakeCount are queued, and takes the
// datagrams in order of arrival, a slice bounded in count and time per
// event-loop turn, handing each to its endpoint. Nothing here waits by
// spinning: the reader sleeps in the kernel, the owning thread on a timer.
//
// Each reader's datagrams stay in their socket's order, but within a chunk
// they are kept in the order of their stamps: under a flood from several
// senders the host can put a datagram in a socket after one stamped a little
// later, and it moves back past those few (never past one handed on, and at
// most a chunk's kChunkEntries). The owning thread merges the readers: it
// hands on the earliest of the (at most three) readers' first datagrams, so
// each datagram costs the same few steps however the readers' batches
// interleave, nothing is inserted among other readers' datagrams, and every
// hold of the lock is one batch's appending or one batch's taking
// (kTakeBatch).
//
// Arrival order across the sockets is the order of the host's arrival stamps.
// The host stamps a datagram before it puts it in its socket, and on a busy
// machine the hand-over between the two takes a while (measured here: under
// a microsecond mostly, but up to milliseconds under a flood on a busy
// virtual machine, when the host defers its network work to a thread of its
// own): a socket seen empty at time t may still get a datagram stamped up to
// the hand-over time W before t. So a datagram stamped s is handed on only
// when no other socket can still bring an earlier one, that is when for every
// other reader one of these holds: it has appended one stamped n with
// n - W >= s (one stamped before n - W was in the socket before it); its
// socket was seen empty (a receive that emptied it, or a look that found
// nothing) at t with t - W >= s; a look at t found its oldest datagram stamped
// w with min(w, t - W) >= s. The thread waits up to W for that, on a timer
// (under a flood; otherwise as long as it waits for company). A stamp later
// than the clock (the clock set back) counts as settled, so nothing waits
// longer.
//
// W is measured as the queue runs: a datagram that turns up stamped before
// its socket was last seen empty was handed over that much later than
// stamped, and W becomes twice the longest such lag (at most kHandOverMaxNs),
// halving again each second that brings none as long, down to kHandOverNs.
// Only a lag longer than the wait of the moment can put a datagram out of
// order (OutOfOrder counts those). A full queue hands on what it holds.
//
// Memory is bounded: what is held (whole chunks, each of Chunk::Charge()
// bytes while a datagram in it is queued or its reader fills it) is counted,
// and when it reaches kByteCap a reader stops taking from its socket, so a
// lasting overload fills the host's socket queue, which drops.
class ReceiveQueue : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ReceiveQueue)

public:
    // A chunk's payload room and datagram count.
    static constexpr std::size_t kChunkBytes = 64 * 1024;
    static constexpr std::size_t kChunkEntries = 448;
    // What a chunk of kChunkBytes counts against the cap.
    static constexpr std::int64_t kChunkCharge =
        static_cast<std::int64_t>(kChunkBytes + kChunkEntries * sizeof(Received) + 2 * 64);
    // 64 MiB: 878 chunks, so 382,000 datagrams of a typical 150 bytes (393,000
    // of 12 bytes, 7,000 of 8,192 bytes), or 2.5 s of a flood of 150,000 a
    // second while the window's thread is stopped. A lasting overload then
    // costs at most this much memory besides the memo's own; a reader
    // overshoots by one batch, and keeps a few chunks given back for reuse.
    static constexpr std::int64_t kByteCap = 64 * 1024 * 1024;
    // How many datagrams of size bytes the cap holds.
    static constexpr std::int64_t DatagramsWithinCap(std::size_t size) {
        const std::size_t perChunk =
            std::min(kChunkEntries, kChunkBytes / std::max<std::size_t>(1, size));
        return kByteCap / kChunkCharge *
               static_cast<std::int64_t>(std::max<std::size_t>(1, perChunk));
    }
    // Chunks a reader keeps for reuse.
    static constexpr std::size_t kSpareChunks = 4;
    // The hand-over time W waited for (see above): at least this, at most
    // kHandOverMaxNs.
    static constexpr std::int64_t kHandOverNs = 1'000'000;
    static constexpr std::int64_t kHandOverMaxNs = 50'000'000;
    // A slice ends after this many datagrams or this much time, whichever
    // comes first, so timers, input and paints are served under any load.
    static constexpr int kSliceCount = 512;
    // Datagrams taken in one hold of the lock; a slice whose time runs out
    // ends after the batch it is handing on.
    static constexpr int kTakeBatch = 32;
    static constexpr std::int64_t kSliceNs = 4'000'000;
    // A reader that may wait lets the owning thread's wake wait this long
    // for company after the first datagram it appended (at low rates one
    // wake then takes several datagrams, and the reader's own wakes for
    // datagrams carry it), unless kWakeCount are queued.
    static constexpr std::int64_t kWakeDelayNs = 20'000'000;
    static constexpr std::size_t kWakeCount = 256;
    // A wake posted this long ago and not yet served is posted again: a wake
    // lost on its way can delay the owning thread, never stop it.
    static constexpr std::int64_t kWakeRepostNs = 50'000'000;
    // Where datagrams stay queued and nothing else will wake the owning
    // thread for them, it looks again after this long.
    static constexpr int kBackstopMs = 20;

    // The owning thread is the one that makes the queue; it outlives the
    // endpoints that are handed it.
    explicit ReceiveQueue(QObject* parent = nullptr);
    ~ReceiveQueue() override;

    // The thread that receives for the queue's endpoints.
    Reader& Readers();

    // The rest of the public part is the endpoints' and the reader's (its
    // types are in receivequeue_p.h).
    // Owning thread: a reader starts and ends.
    Source* Attach(Endpoint* endpoint, const UdpSocket& socket);
    // After its reader has ended: drops the datagrams it queued that are not
    // yet handed on, and its chunks. A datagram being handled right now
    // finishes (its chunk is freed afterwards).
    void Detach(Source* source);

    // Reader thread.
    // Waits while the queue is full, then marks the start of a receive, which
    // Append ends; false (and no receive begun) when stop was set meanwhile.
    bool BeginReceive(Source* source, const std::atomic<bool>& stop);
    // Appends a batch (in the socket's order, each placed in the chunk the
    // reader filled last or a later one) and wakes the owning thread. A
    // datagram stamped before those of its chunk not yet handed on moves
    // back among them.
    // emptyAt: the host time at which the receive began, when it emptied the
    // socket; otherwise the lowest value. The chunks given back since the
    // last call are added to given. Without wakeBy the owning thread is woken
    // at once; with it the wake may wait for company, and *wakeBy is then the
    // steady time by which the reader calls WakeDue (0: nothing owed).
    void Append(Source* source, std::vector<Placed>& batch, std::int64_t emptyAt,
                std::vector<Chunk*>& given, std::int64_t* wakeBy = nullptr);
    // A reader whose wait ran to its wakeBy: wakes the owning thread when the
    // wake is due, and returns 0, or returns the later time it is due at.
    std::int64_t WakeDue();
    // The chunks given back, without appending (a reader that is idle).
    void TakeGiven(Source* source, std::vector<Chunk*>& given);
    // Wakes every reader waiting for room (to see its stop request).
    void WakeReaders();

    // Owning thread: whether a slice is being handed on right now.
    bool InSlice() const { return inSlice_; }
    // Datagrams queued now, and what they are charged (for tests and benchmarks).
    std::size_t Size() const;
    std::int64_t Bytes() const;
    // Datagrams handed on after one of another socket stamped later, and the hand-over time
    // waited for now (for tests and benchmarks).
    std::uint64_t OutOfOrder() const;
    std::int64_t HandOverNs() const;

private:
    enum class Verdict {
        HandOn, // the head may go
        Wait,   // a reader's Append wakes this thread again
        Later,  // settled after waitNs at most
    };
    void RunSlice();
    // The source whose first queued datagram is the earliest; with lock_ held.
    Source* Earliest() const;
    // Whether the earliest datagram may be handed on; called with lock_ held,
    // and returns so. head is set to its source where HandOn.
    Verdict Check(std::unique_lock<std::mutex>& guard, Source*& head, std::int64_t& waitNs);
    // Marks the datagram handed on last as handled; with lock_ held.
    void GiveBackDelivered();
    void GiveBack(Source& source);
    // The stamp before which the source can bring nothing more; with lock_ held.
    std::int64_t Settled(const Source& source) const;
    // A datagram handed over lagNs after its socket was seen empty.
    void Lagged(std::int64_t lagNs);
    void PostWake();
    // A wake to come: the owning thread runs by then without being posted to.
    void WakeLater(std::int64_t waitNs);
    // A wake by waitNs (kWakeDelayNs at least) that the readers' appends may
    // bring sooner.
    void WaitForCompany(std::int64_t waitNs);
    // The time the slice's end (the endpoints' OnSliceEnd: the log's write)
    // is expected to take for bytes handed on.
    std::int64_t EndCostNs(std::int64_t bytes) const;

    mutable std::mutex lock_;
    std::condition_variable room_;
    std::int64_t bytes_ = 0;
    std::size_t queued_ = 0;
    std::int64_t handOverNs_ = kHandOverNs;
    std::int64_t handOverSince_ = 0; // steady clock: when it was last raised or kept
    std::uint64_t outOfOrder_ = 0;
    std::vector<std::unique_ptr<Source>> sources_;
    struct Look {
        Source* source;
        std::uint64_t receives; // the source's count when its socket was peeked
        std::int64_t now;
        std::int64_t waiting; // the oldest stamp in its socket, -1 for none
    };
    std::vector<Look> looks_; // owning thread only
    // Whether the owning thread will run without a further Post: a wake is
    // posted, or its timer is set; and since when (steady clock).
    std::atomic<bool> wakePosted_{false};
    std::atomic<std::int64_t> postedAt_{0};
    // Under lock_: the steady time of the first append waiting for a wake
    // (0: none), and whether the next append must wake at once (the owning
    // thread waits for that reader).
    std::int64_t pendingSince_ = 0;
    bool wakeAtOnce_ = false;
    // A socket notifier is served by every nested event loop, a modal
    // dialog's opened from a posted call included, where a posted event is at
    // times held back until that call has returned.
    std::unique_ptr<OwnerWake> wake_;
    std::unique_ptr<Reader> reader_; // made at first use
    QTimer later_;           // a slice waiting for a datagram's stamp to settle, or a backstop
    bool laterRuns_ = false; // later_ runs the slice itself (else it posts a wake)

    // Owning thread only.
    bool inSlice_ = false;
    bool wokenInSlice_ = false;      // a wake came inside a handler's own event loop
    double endNsPerByte_ = 0;        // what the slice's end took per byte handed on
    std::vector<Endpoint*> touched_; // endpoints that delivered in this slice
    // The datagrams taken in one hold of the lock, until they are given back
    // (under lock_), and which of them is being handed on.
    struct Taken {
        Source* source; // null once its source was detached
        Chunk* chunk;
        Received received;
    };
    std::vector<Taken> taken_;
    std::size_t delivering_ = 0;
    std::vector<Chunk*> orphans_; // chunks of detached sources whose datagram was being handled
};

} // namespace net
