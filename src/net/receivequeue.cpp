#include "net/receivequeue_p.h"

#include "net/endpoint.h"
#include "net/reader.h"

#include <QSocketNotifier>

#include <algorithm>
#include <chrono>

namespace net {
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

OwnerWake::OwnerWake(QObject* owner, std::function<void()> run) : run_(std::move(run)) {
    notifier_ = new QSocketNotifier(wake_.Handle(), QSocketNotifier::Read, owner);
    notifier_->setObjectName(QStringLiteral("receive queue wake"));
    QObject::connect(notifier_, &QSocketNotifier::activated, owner, [this] { Activated(); });
}

OwnerWake::~OwnerWake() {
    delete notifier_;
}

void OwnerWake::Post() {
    wake_.Post();
}

ReceiveQueue::ReceiveQueue(QObject* parent)
    : QObject(parent), wake_(std::make_unique<OwnerWake>(this, [this] { RunSlice(); })) {
    later_.setSingleShot(true);
    later_.setTimerType(Qt::PreciseTimer);
    connect(&later_, &QTimer::timeout, this, [this] {
        if (laterRuns_)
            RunSlice();
        else
            PostWake(); // one wake with the readers' own
    });
}

ReceiveQueue::~ReceiveQueue() {
    reader_.reset(); // its thread has ended with the last endpoint
    for (Chunk* c : orphans_)
        delete c;
}

Reader& ReceiveQueue::Readers() {
    if (!reader_)
        reader_ = std::make_unique<Reader>(*this);
    return *reader_;
}

Source* ReceiveQueue::Attach(Endpoint* endpoint, const UdpSocket& socket) {
    auto s = std::make_unique<Source>();
    s->endpoint = endpoint;
    s->socket = &socket;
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
    for (std::size_t i = 0; i < taken_.size(); ++i) {
        Taken& t = taken_[i];
        if (t.source != source)
            continue;
        t.source = nullptr; // not handed on, and nothing to give back
        if (i == delivering_ && inSlice_) {
            // Its handler may still be reading the payload: that chunk leaves
            // the source's list and is freed once the handling is over.
            Chunk** link = &source->oldest;
            while (*link && *link != t.chunk)
                link = &(*link)->next;
            if (*link) {
                *link = t.chunk->next;
                bytes_ -= t.chunk->Charge();
                orphans_.push_back(t.chunk);
            }
        }
    }
    for (Chunk* c = source->oldest; c; c = c->next)
        bytes_ -= c->Charge();
    queued_ -= source->queued;
    sources_.erase(
        std::remove_if(sources_.begin(), sources_.end(),
                       [&](const std::unique_ptr<Source>& s) { return s.get() == source; }),
        sources_.end());
    room_.notify_all();
    // Its reader may have owed the wake for the others' datagrams.
    if (queued_ > 0 && !inSlice_)
        PostWake();
}

bool ReceiveQueue::BeginReceive(Source* source, const std::atomic<bool>& stop) {
    std::unique_lock guard(lock_);
    room_.wait(guard, [&] { return stop.load() || bytes_ < kByteCap; });
    if (stop.load())
        return false;
    source->busy = true;
    ++source->receives;
    return true;
}

void ReceiveQueue::Append(Source* source, std::vector<Placed>& batch, std::int64_t emptyAt,
                          std::vector<Chunk*>& given, std::int64_t* wakeBy) {
    bool wake = false;
    if (wakeBy)
        *wakeBy = 0;
    {
        const std::unique_lock guard(lock_);
        source->busy = false;
        for (Placed& p : batch) {
            if (p.received.stamp < source->emptyAt)
                Lagged(source->emptyAt - p.received.stamp);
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
            // A socket's order is not quite the stamps' order: under a flood
            // from several senders the host stamps datagrams on several
            // processors, and one can reach the socket after one stamped a
            // little later. Such a datagram moves back among the datagrams of
            // its chunk not yet handed on, past the few stamped later (one
            // comparison for a datagram in order).
            std::vector<Received>& in = c->received;
            in.push_back(p.received);
            for (std::size_t j = in.size() - 1; j > c->taken && in[j - 1].stamp > in[j].stamp; --j)
                std::swap(in[j - 1], in[j]);
            source->newest = std::max(source->newest, p.received.stamp);
        }
        source->queued += batch.size();
        queued_ += batch.size();
        GiveBack(*source); // the chunk it left may be done with already
        source->emptyAt = std::max(source->emptyAt, emptyAt);
        if (given.empty())
            given.swap(source->given);
        else {
            given.insert(given.end(), source->given.begin(), source->given.end());
            source->given.clear();
        }
        // Also after an empty receive: the owning thread may be waiting for
        // this reader before it hands on another socket's datagram.
        if (queued_ > 0) {
            if (wakePosted_.load()) {
                // The owning thread runs anyway (woken, or its timer set),
                // unless that wake was lost on its way.
                wake = SteadyNs() - postedAt_.load() >= kWakeRepostNs;
            } else if (!wakeBy || wakeAtOnce_ || queued_ >= kWakeCount || bytes_ >= kByteCap) {
                wake = true;
            } else {
                // Company: the datagrams of the next few milliseconds wake
                // the owning thread together with this one. The first
                // append after kWakeDelayNs wakes it; the reader that began
                // the wait owes the wake where none comes by twice that.
                const std::int64_t now = SteadyNs();
                if (pendingSince_ == 0) {
                    pendingSince_ = now;
                    *wakeBy = now + 2 * kWakeDelayNs;
                } else if (now - pendingSince_ >= kWakeDelayNs) {
                    wake = true;
                }
            }
            if (wake) {
                wakeAtOnce_ = false;
                pendingSince_ = 0;
            }
        }
    }
    batch.clear();
    if (wake)
        PostWake();
}

namespace {

std::int64_t Before(std::int64_t t, std::int64_t w) {
    return t == std::numeric_limits<std::int64_t>::min() ? t : t - w;
}

} // namespace

std::int64_t ReceiveQueue::Settled(const Source& s) const {
    std::int64_t settled = std::max(Before(s.emptyAt, handOverNs_), Before(s.newest, handOverNs_));
    if (s.peekedAt != std::numeric_limits<std::int64_t>::min())
        settled = std::max(settled, std::min(s.peekWaiting, s.peekedAt - handOverNs_));
    return settled;
}

void ReceiveQueue::Lagged(std::int64_t lagNs) {
    const std::int64_t want = std::min(kHandOverMaxNs, 2 * lagNs);
    if (want >= handOverNs_ / 2)
        handOverSince_ = SteadyNs();
    handOverNs_ = std::max(handOverNs_, want);
}

std::int64_t ReceiveQueue::WakeDue() {
    {
        const std::unique_lock guard(lock_);
        if (queued_ == 0 || pendingSince_ == 0)
            return 0; // the owning thread has taken them meanwhile
        if (wakePosted_.load() && SteadyNs() - postedAt_.load() < kWakeRepostNs)
            return 0; // it runs anyway
        const std::int64_t due = pendingSince_ + kWakeDelayNs;
        if (SteadyNs() < due && !wakeAtOnce_)
            return due;
        wakeAtOnce_ = false;
    }
    PostWake();
    return 0;
}

void ReceiveQueue::TakeGiven(Source* source, std::vector<Chunk*>& given) {
    const std::unique_lock guard(lock_);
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
    for (const Taken& t : taken_) {
        if (!t.source)
            continue;
        ++t.chunk->returned;
        GiveBack(*t.source);
    }
    taken_.clear();
    for (Chunk* c : orphans_)
        delete c;
    orphans_.clear();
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

std::uint64_t ReceiveQueue::OutOfOrder() const {
    std::lock_guard guard(lock_);
    return outOfOrder_;
}

std::int64_t ReceiveQueue::HandOverNs() const {
    std::lock_guard guard(lock_);
    return handOverNs_;
}

void ReceiveQueue::PostWake() {
    const std::int64_t now = SteadyNs();
    if (!wakePosted_.exchange(true)) {
        postedAt_ = now;
        wake_->Post();
        return;
    }
    // Posted long ago and not served: post again, so that a wake lost on its
    // way cannot keep the owning thread away for good. While the owning
    // thread is busy elsewhere this costs a write every kWakeRepostNs.
    std::int64_t at = postedAt_.load();
    if (now - at >= kWakeRepostNs && postedAt_.compare_exchange_strong(at, now))
        wake_->Post();
}

void ReceiveQueue::WakeLater(std::int64_t waitNs) {
    // The timer runs the slice; until then no reader needs to post.
    postedAt_ = SteadyNs() + waitNs;
    wakePosted_ = true;
    laterRuns_ = true;
    later_.start(static_cast<int>(std::max<std::int64_t>(1, (waitNs + 999'999) / 1'000'000)));
}

void ReceiveQueue::WaitForCompany(std::int64_t waitNs) {
    {
        // As if a reader had just appended: the first append after
        // kWakeDelayNs wakes this thread, and so does a full kWakeCount.
        const std::unique_lock guard(lock_);
        if (pendingSince_ == 0)
            pendingSince_ = SteadyNs();
    }
    laterRuns_ = false;
    later_.start(static_cast<int>((std::max(waitNs, kWakeDelayNs) + 999'999) /
                                  1'000'000)); // where none comes
}

std::int64_t ReceiveQueue::EndCostNs(std::int64_t bytes) const {
    return static_cast<std::int64_t>(endNsPerByte_ * static_cast<double>(bytes));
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
    if (handOverNs_ > kHandOverNs && SteadyNs() - handOverSince_ > 1'000'000'000) {
        handOverNs_ = std::max(kHandOverNs, handOverNs_ / 2);
        handOverSince_ = SteadyNs();
    }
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
            if (&other == head || Settled(other) >= stamp)
                continue;
            if (other.busy)
                return Verdict::Wait;
            looks_.push_back({&other, other.receives, 0, 0});
        }
        // A stamp later than the clock: the clock was set back after it.
        if (looks_.empty() || stamp > HostNowNs())
            return Verdict::HandOn;
        guard.unlock();
        for (Look& l : looks_) {
            l.now = HostNowNs();
            l.waiting = l.source->socket->PeekStamp();
        }
        guard.lock();
        waitNs = 0;
        for (const Look& l : looks_) {
            Source& other = *l.source;
            if (other.busy || other.receives != l.receives)
                return Verdict::Wait; // it took something meanwhile: its Append wakes this thread
            if (l.waiting >= 0 && l.waiting < stamp)
                return Verdict::Wait; // an earlier datagram waits for its reader, who is awake
            if (l.waiting >= 0) {
                other.peekedAt = l.now;
                other.peekWaiting = l.waiting;
            } else {
                other.emptyAt = std::max(other.emptyAt, l.now);
            }
            waitNs = std::max(waitNs, stamp - Settled(other));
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
    bool more = false;
    bool first = true;
    std::int64_t laterNs = 0;
    std::int64_t bytes = 0; // handed on in this slice
    for (int n = 0; n < kSliceCount;) {
        std::int64_t waitNs = 0;
        Verdict verdict = Verdict::Wait;
        {
            // One hold of the lock gives back what was handled and takes up
            // to kTakeBatch, so the readers meet this thread on the lock
            // once per batch rather than once per datagram.
            std::unique_lock guard(lock_);
            if (first) {
                // What was appended until now is this slice's to take.
                pendingSince_ = 0;
                first = false;
            }
            GiveBackDelivered();
            const auto room = static_cast<std::size_t>(std::min(kTakeBatch, kSliceCount - n));
            while (taken_.size() < room) {
                Source* head = nullptr;
                verdict = Check(guard, head, waitNs);
                if (verdict != Verdict::HandOn)
                    break;
                Chunk* chunk = head->taking;
                const Received& r = chunk->received[chunk->taken++];
                // Shown after one of another socket stamped later.
                for (const auto& other : sources_)
                    if (other.get() != head && other->handedNewest > r.stamp) {
                        ++outOfOrder_;
                        break;
                    }
                head->handedNewest = std::max(head->handedNewest, r.stamp);
                --head->queued;
                --queued_;
                taken_.push_back({head, chunk, r});
            }
            // A reader that holds an earlier one (busy receiving, or an
            // earlier datagram waits in its socket) wakes this thread with
            // its next append, without waiting for company.
            if (verdict == Verdict::Wait && queued_ > 0)
                wakeAtOnce_ = true;
        }
        if (taken_.empty()) {
            // Nothing to hand on yet: come back when the head has settled,
            // sleeping meanwhile (a timer), or when a reader appends.
            if (verdict == Verdict::Later)
                laterNs = waitNs;
            break;
        }
        // A handler may close an endpoint: Detach then drops that source's
        // datagrams of the batch (source set to null).
        for (delivering_ = 0; delivering_ < taken_.size(); ++delivering_) {
            const Taken& t = taken_[delivering_];
            if (!t.source)
                continue;
            Endpoint* e = t.source->endpoint;
            if (std::find(touched_.begin(), touched_.end(), e) == touched_.end())
                touched_.push_back(e);
            e->Deliver(t.received, t.chunk->Data(t.received));
            bytes += t.received.size;
            ++n;
        }
        // The slice's time counts what its end will take (the log's write
        // of what was handed on).
        if (SteadyNs() + EndCostNs(bytes) >= deadline) {
            more = true;
            break;
        }
        if (n >= kSliceCount)
            more = true;
    }
    std::size_t held = 0;
    {
        const std::unique_lock guard(lock_);
        GiveBackDelivered();
        held = queued_;
    }
    inSlice_ = false;
    more = more || wokenInSlice_;
    // Each endpoint that delivered hears that the slice is over (the window
    // writes the slice's log records then).
    std::vector<Endpoint*> done;
    done.swap(touched_);
    const std::int64_t endBegun = SteadyNs();
    for (Endpoint* e : done)
        if (e->OnSliceEnd)
            e->OnSliceEnd();
    if (bytes > 0) {
        // What the end took per byte, kept as a slowly decaying high mark, so
        // that one quick write does not make the next slices too long.
        const double perByte =
            static_cast<double>(SteadyNs() - endBegun) / static_cast<double>(bytes);
        endNsPerByte_ = std::max(perByte, endNsPerByte_ * 0.75);
    }
    if (more) {
        PostWake(); // the rest in a later turn, after timers, input and paints
    } else if (laterNs > 0 && held >= kWakeCount) {
        WakeLater(laterNs); // a flood: back as soon as the head has settled
    } else if (laterNs > 0) {
        // The wait for a late datagram is also a wait for company: what the
        // readers append meanwhile is taken by the same wake.
        WaitForCompany(laterNs);
    } else if (held > 0 && !later_.isActive()) {
        laterRuns_ = false;
        later_.start(kBackstopMs); // a reader's append wakes it sooner
    }
}

} // namespace net
