#include "net/receivequeue.h"

#include "net/endpoint.h"

#include <algorithm>
#include <chrono>

namespace net {
namespace {

// Tells the processor that this thread is waiting in a loop.
void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    asm volatile("yield");
#endif
}

// Takes the queue's lock, trying for a few microseconds before sleeping on it.
// Every hold is short, while a thread put to sleep on a held lock can take
// milliseconds to run again once it is free (seen on virtual machines): a
// reader would meanwhile leave its socket to overflow.
std::unique_lock<std::mutex> LockBriefly(std::mutex& m) {
    for (int round = 0; round < 2000; ++round) {
        if (m.try_lock())
            return std::unique_lock<std::mutex>(m, std::adopt_lock);
        CpuRelax();
    }
    return std::unique_lock<std::mutex>(m);
}

} // namespace

std::int64_t SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t HostNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

Chunk::Chunk(std::size_t bytes) : payload(new char[bytes]), capacity(bytes) {
    received.reserve(ReceiveQueue::kChunkEntries);
}

std::int64_t Chunk::Charge() const {
    return ReceiveQueue::kChunkCharge + static_cast<std::int64_t>(capacity) -
           static_cast<std::int64_t>(ReceiveQueue::kChunkBytes);
}

Source::~Source() {
    for (Chunk* c = oldest; c;) {
        Chunk* next = c->next;
        delete c;
        c = next;
    }
    for (Chunk* c : given)
        delete c;
}

std::shared_ptr<ReceiveQueue> ReceiveQueue::OfThisThread() {
    thread_local std::weak_ptr<ReceiveQueue> current;
    std::shared_ptr<ReceiveQueue> q = current.lock();
    if (!q) {
        q = std::make_shared<ReceiveQueue>();
        current = q;
    }
    return q;
}

ReceiveQueue::ReceiveQueue() : wake_(std::make_unique<OwnerWake>(this, [this] { RunSlice(); })) {
    later_.setSingleShot(true);
    later_.setTimerType(Qt::PreciseTimer);
    connect(&later_, &QTimer::timeout, this, [this] { PostWake(); });
}

ReceiveQueue::~ReceiveQueue() {
    if (deliveredOrphan_)
        delete deliveredChunk_;
}

Source* ReceiveQueue::Attach(Endpoint* endpoint, qintptr fd) {
    auto s = std::make_unique<Source>();
    s->endpoint = endpoint;
    s->fd = fd;
    Source* raw = s.get();
    std::lock_guard guard(lock_);
    sources_.push_back(std::move(s));
    return raw;
}

void ReceiveQueue::Detach(Source* source) {
    // Its records of this slice go out with the slice's others: the endpoint
    // is about to leave the list of those that delivered.
    const auto t = std::find(touched_.begin(), touched_.end(), source->endpoint);
    if (t != touched_.end()) {
        touched_.erase(t);
        if (source->endpoint->OnSliceEnd)
            source->endpoint->OnSliceEnd();
    }
    std::lock_guard guard(lock_);
    if (deliveredFrom_ == source) {
        // Its handler may still be reading the payload: that chunk leaves the
        // source's list and is freed once the handling is over.
        Chunk** link = &source->oldest;
        while (*link != deliveredChunk_)
            link = &(*link)->next;
        *link = deliveredChunk_->next;
        bytes_ -= deliveredChunk_->Charge();
        deliveredFrom_ = nullptr;
        deliveredOrphan_ = true;
    }
    for (Chunk* c = source->oldest; c; c = c->next)
        bytes_ -= c->Charge();
    queued_ -= source->queued;
    sources_.erase(
        std::remove_if(sources_.begin(), sources_.end(),
                       [&](const std::unique_ptr<Source>& s) { return s.get() == source; }),
        sources_.end());
    room_.notify_all();
}

bool ReceiveQueue::BeginReceive(Source* source, const std::atomic<bool>& stop) {
    std::unique_lock guard = LockBriefly(lock_);
    room_.wait(guard, [&] { return stop.load() || bytes_ < kByteCap; });
    if (stop.load())
        return false;
    source->busy = true;
    ++source->receives;
    return true;
}

void ReceiveQueue::Append(Source* source, std::vector<Placed>& batch, std::int64_t emptyAt,
                          std::vector<Chunk*>& given) {
    bool wake = false;
    {
        const std::unique_lock guard = LockBriefly(lock_);
        source->busy = false;
        for (Placed& p : batch) {
            Chunk* c = p.chunk;
            if (c != source->newestChunk) {
                // The reader has moved on to a new chunk.
                bytes_ += c->Charge();
                if (source->newestChunk) {
                    source->newestChunk->sealed = true;
                    source->newestChunk->next = c;
                } else {
                    source->oldest = c;
                }
                source->newestChunk = c;
                if (!source->taking)
                    source->taking = c;
            }
            c->received.push_back(p.received);
            source->newest = std::max(source->newest, p.received.stamp);
        }
        source->queued += batch.size();
        queued_ += batch.size();
        GiveBack(*source); // the chunk it left may be done with already
        if (emptyAt != std::numeric_limits<std::int64_t>::min())
            source->settled = std::max(source->settled, emptyAt - kHandOverNs);
        if (!batch.empty())
            source->settled = std::max(source->settled, source->newest - kHandOverNs);
        if (given.empty())
            given.swap(source->given);
        else {
            given.insert(given.end(), source->given.begin(), source->given.end());
            source->given.clear();
        }
        // Also after an empty receive: the owning thread may be waiting for
        // this reader before it hands on another socket's datagram.
        wake = queued_ > 0;
        appends_.fetch_add(1);
    }
    batch.clear();
    if (wake)
        PostWake();
}

void ReceiveQueue::TakeGiven(Source* source, std::vector<Chunk*>& given) {
    const std::unique_lock guard = LockBriefly(lock_);
    given.insert(given.end(), source->given.begin(), source->given.end());
    source->given.clear();
}

void ReceiveQueue::GiveBack(Source& source) {
    // Chunks are handed on, and their datagrams handled, in order: only the
    // oldest can be done with.
    while (Chunk* c = source.oldest) {
        if (!c->sealed || c->returned < c->received.size())
            break;
        source.oldest = c->next;
        if (source.taking == c)
            source.taking = c->next;
        bytes_ -= c->Charge();
        c->next = nullptr;
        source.given.push_back(c);
        if (bytes_ < kByteCap && bytes_ + c->Charge() >= kByteCap)
            room_.notify_all();
    }
}

void ReceiveQueue::GiveBackDelivered() {
    if (deliveredOrphan_) {
        delete deliveredChunk_;
        deliveredOrphan_ = false;
    } else if (deliveredFrom_) {
        ++deliveredChunk_->returned;
        GiveBack(*deliveredFrom_);
    }
    deliveredFrom_ = nullptr;
    deliveredChunk_ = nullptr;
}

void ReceiveQueue::WakeReaders() {
    std::lock_guard guard(lock_);
    room_.notify_all();
}

std::size_t ReceiveQueue::Size() const {
    std::lock_guard guard(lock_);
    return queued_;
}

std::int64_t ReceiveQueue::Bytes() const {
    std::lock_guard guard(lock_);
    return bytes_;
}

void ReceiveQueue::PostWake() {
    if (!wakePosted_.exchange(true))
        wake_->Post();
}

Source* ReceiveQueue::Earliest() const {
    Source* head = nullptr;
    std::int64_t stamp = 0;
    for (const auto& s : sources_) {
        if (s->queued == 0)
            continue;
        Chunk* c = s->taking;
        while (c->taken == c->received.size())
            c = c->next;
        s->taking = c;
        const std::int64_t t = c->received[c->taken].stamp;
        if (!head || t < stamp) {
            head = s.get();
            stamp = t;
        }
    }
    return head;
}

ReceiveQueue::Verdict ReceiveQueue::Check(std::unique_lock<std::mutex>& guard, Source*& head,
                                          std::int64_t& waitNs) {
    // A few rounds: the peeks run without the lock, so that no reader waits
    // for this thread's system calls, and their results count only for a
    // socket whose reader has not taken anything meanwhile.
    for (int round = 0; round < 4; ++round) {
        head = Earliest();
        if (!head)
            return Verdict::Wait;
        // A full queue holds its readers back: waiting for them would wait for ever.
        if (bytes_ >= kByteCap)
            return Verdict::HandOn;
        const std::int64_t stamp = head->taking->received[head->taking->taken].stamp;
        looks_.clear();
        for (const auto& s : sources_) {
            Source& other = *s;
            if (&other == head || other.settled >= stamp)
                continue;
            if (other.busy)
                return Verdict::Wait;
            looks_.push_back({&other, other.receives, 0, 0});
        }
        if (looks_.empty())
            return Verdict::HandOn;
        guard.unlock();
        for (Look& l : looks_) {
            l.now = HostNowNs();
            l.waiting = PeekStamp(l.source->fd);
        }
        guard.lock();
        waitNs = 0;
        for (const Look& l : looks_) {
            Source& other = *l.source;
            if (other.busy || other.receives != l.receives)
                return Verdict::Wait; // it took something meanwhile: its Append wakes this thread
            if (l.waiting >= 0 && l.waiting < stamp)
                return Verdict::Wait; // an earlier datagram waits for its reader, who is awake
            const std::int64_t seen = l.now - kHandOverNs;
            other.settled =
                std::max(other.settled, l.waiting >= 0 ? std::min(l.waiting, seen) : seen);
            // A stamp later than the clock: the clock was set back after it.
            if (stamp > l.now)
                other.settled = std::max(other.settled, stamp);
            waitNs = std::max(waitNs, stamp - other.settled);
        }
        // The head may have changed while the lock was free: look again.
        if (Earliest() == head && waitNs > 0 &&
            head->taking->received[head->taking->taken].stamp == stamp)
            return Verdict::Later;
    }
    PostWake();
    return Verdict::Wait;
}

void ReceiveQueue::RunSlice() {
    // A handler that runs a nested event loop sees no other datagram before it
    // has returned; the slice around it goes on afterwards.
    if (inSlice_) {
        // This wake is spent; the slice around the handler posts the next.
        wakePosted_ = false;
        wokenInSlice_ = true;
        return;
    }
    wakePosted_ = false;
    wokenInSlice_ = false;
    inSlice_ = true;
    later_.stop();
    const std::int64_t start = SteadyNs();
    const std::int64_t deadline = start + kSliceNs;
    // Under a flood (this slice follows the last one closely) the readers
    // bring more within microseconds of the queue running empty: the slice
    // waits for them a little instead of ending, so the records of a flood go
    // out in fewer writes and this thread is not put to sleep and woken again
    // for every batch (a wake that can take a reader's processor from it).
    const bool flood = start - lastSliceEnd_ < kFloodGapNs;
    bool more = false;
    std::int64_t laterNs = 0;
    for (int n = 0; n < kSliceCount;) {
        Source* head = nullptr;
        Received r;
        Chunk* chunk = nullptr;
        std::uint64_t appended = 0;
        std::int64_t waitNs = 0;
        Verdict verdict = Verdict::Wait;
        {
            std::unique_lock guard = LockBriefly(lock_);
            GiveBackDelivered();
            appended = appends_.load();
            verdict = Check(guard, head, waitNs);
            if (verdict == Verdict::HandOn) {
                chunk = head->taking;
                r = chunk->received[chunk->taken++];
                --head->queued;
                --queued_;
                deliveredFrom_ = head;
                deliveredChunk_ = chunk;
            } else if (verdict == Verdict::Wait && queued_ > 0) {
                break; // the reader that holds an earlier one wakes this thread
            }
        }
        if (verdict != Verdict::HandOn) {
            // Nothing to hand on yet: under a flood wait a little for more or
            // for the head to settle, otherwise come back when it has.
            const std::int64_t now = SteadyNs();
            if (verdict == Verdict::Later && (!flood || waitNs > kFloodWaitNs)) {
                laterNs = waitNs;
                break;
            }
            if (!flood)
                break;
            const std::int64_t until =
                std::min(deadline, now + (verdict == Verdict::Later ? waitNs : kFloodWaitNs));
            bool came = false;
            while (!came && SteadyNs() < until) {
                CpuRelax();
                came = appends_.load() != appended;
            }
            if (!came && verdict == Verdict::Wait)
                break;
            if (SteadyNs() >= deadline) {
                more = true;
                break;
            }
            continue;
        }
        Endpoint* e = head->endpoint;
        if (std::find(touched_.begin(), touched_.end(), e) == touched_.end())
            touched_.push_back(e);
        e->Deliver(r, chunk->Data(r));
        ++n;
        if (SteadyNs() >= deadline) {
            more = true;
            break;
        }
        if (n == kSliceCount)
            more = true;
    }
    {
        const std::unique_lock guard = LockBriefly(lock_);
        GiveBackDelivered();
    }
    inSlice_ = false;
    more = more || wokenInSlice_;
    // Each endpoint that delivered hears that the slice is over (the window
    // writes the slice's log records then).
    std::vector<Endpoint*> done;
    done.swap(touched_);
    for (Endpoint* e : done)
        if (e->OnSliceEnd)
            e->OnSliceEnd();
    lastSliceEnd_ = SteadyNs();
    if (more)
        PostWake(); // the rest in a later turn, after timers, input and paints
    else if (laterNs > 0)
        later_.start(static_cast<int>((laterNs + 999'999) / 1'000'000));
}

} // namespace net
