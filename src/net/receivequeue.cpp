#include "net/receivequeue.h"

#include "net/endpoint.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <system_error>
#include <unistd.h>

namespace net {
namespace {

// The host's arrival stamp carried by a received message, if it carries one.
bool FindStamp(const msghdr& message, std::int64_t& stamp) {
    for (const cmsghdr* c = CMSG_FIRSTHDR(&message); c;
         c = CMSG_NXTHDR(const_cast<msghdr*>(&message), const_cast<cmsghdr*>(c))) {
        if (c->cmsg_level != SOL_SOCKET)
            continue;
        if (c->cmsg_type == SCM_TIMESTAMPNS) {
            timespec ts{};
            std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
            stamp = static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
            return true;
        }
        if (c->cmsg_type == SCM_TIMESTAMP) {
            timeval tv{};
            std::memcpy(&tv, CMSG_DATA(c), sizeof tv);
            stamp = static_cast<std::int64_t>(tv.tv_sec) * 1'000'000'000 +
                    static_cast<std::int64_t>(tv.tv_usec) * 1000;
            return true;
        }
    }
    return false;
}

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

std::int64_t ArrivalStamp(const msghdr& message) {
    std::int64_t stamp = 0;
    return FindStamp(message, stamp) ? stamp : HostNowNs();
}

std::int64_t SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t HostNowNs() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

namespace {

// The arrival stamp of the oldest datagram waiting in the socket, or -1 when
// it holds none. The datagram stays where it is. One whose stamp cannot be
// read counts as older than any (0), so the queue waits for its reader, who
// is awake: a wrong order is never the price of a missing stamp.
std::int64_t PeekStamp(int fd) {
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))] = {};
    char first = 0; // the payload is not wanted, but some hosts pass no stamp without a buffer
    iovec iov{&first, sizeof first};
    msghdr m{};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    if (::recvmsg(fd, &m, MSG_PEEK | MSG_DONTWAIT | MSG_TRUNC) < 0)
        return -1;
    std::int64_t stamp = 0;
    return FindStamp(m, stamp) ? stamp : 0;
}

} // namespace

std::shared_ptr<ReceiveQueue> ReceiveQueue::OfThisThread() {
    thread_local std::weak_ptr<ReceiveQueue> current;
    std::shared_ptr<ReceiveQueue> q = current.lock();
    if (!q) {
        q = std::make_shared<ReceiveQueue>();
        current = q;
    }
    return q;
}

ReceiveQueue::ReceiveQueue() : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (wakeFd_ < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
    wakeNotifier_ = new QSocketNotifier(static_cast<qintptr>(wakeFd_), QSocketNotifier::Read, this);
    connect(wakeNotifier_, &QSocketNotifier::activated, this, [this] {
        std::uint64_t count = 0;
        while (::read(wakeFd_, &count, sizeof count) > 0) {
        }
        RunSlice();
    });
}

ReceiveQueue::~ReceiveQueue() {
    delete wakeNotifier_;
    ::close(wakeFd_);
}

Source* ReceiveQueue::Attach(Endpoint* endpoint, int fd) {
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
    const auto kept = std::remove_if(queue_.begin(), queue_.end(), [&](const QueuedDatagram& d) {
        if (d.source != source)
            return false;
        bytes_ -= d.charge;
        return true;
    });
    queue_.erase(kept, queue_.end());
    for (const QueuedDatagram& d : source->inbox)
        bytes_ -= d.charge;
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

void ReceiveQueue::Append(Source* source, std::vector<QueuedDatagram>& batch) {
    bool wake = false;
    {
        const std::unique_lock guard = LockBriefly(lock_);
        source->busy = false;
        for (QueuedDatagram& d : batch) {
            d.source = source;
            source->newest = std::max(source->newest, d.stamp);
            bytes_ += d.charge;
            source->inbox.push_back(std::move(d));
        }
        // Also after an empty receive: the owning thread may be waiting for
        // this reader before it hands on another socket's datagram.
        wake = !batch.empty() || !queue_.empty();
        appends_.fetch_add(1);
    }
    batch.clear();
    if (wake)
        PostWake();
}

void ReceiveQueue::Gather() {
    for (const auto& s : sources_) {
        for (QueuedDatagram& d : s->inbox) {
            // Almost always the newest; a reader woken late puts its datagrams
            // before the later ones of the other sockets.
            auto at = queue_.end();
            while (at != queue_.begin() && std::prev(at)->stamp > d.stamp)
                --at;
            queue_.insert(at, std::move(d));
        }
        s->inbox.clear();
    }
}

void ReceiveQueue::WakeReaders() {
    std::lock_guard guard(lock_);
    room_.notify_all();
}

std::size_t ReceiveQueue::Size() const {
    std::lock_guard guard(lock_);
    std::size_t size = queue_.size();
    for (const auto& s : sources_)
        size += s->inbox.size();
    return size;
}

void ReceiveQueue::PostWake() {
    if (!wakePosted_.exchange(true)) {
        const std::uint64_t one = 1;
        // A full counter (never, in practice) still leaves the fd readable.
        [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
    }
}

bool ReceiveQueue::MayHandOn(std::unique_lock<std::mutex>& guard) {
    // A few rounds: the peeks run without the lock, so that no reader waits
    // for this thread's system calls, and their results count only for a
    // socket whose reader has not taken anything meanwhile.
    for (int round = 0; round < 4; ++round) {
        // A full queue holds its readers back: waiting for them would wait for ever.
        if (bytes_ >= kByteCap)
            return true;
        const QueuedDatagram& head = queue_.front();
        const std::int64_t stamp = head.stamp;
        looks_.clear();
        for (const auto& s : sources_) {
            Source& other = *s;
            if (&other == head.source || other.newest >= stamp || other.emptyUntil >= stamp)
                continue;
            if (other.busy)
                return false; // its Append wakes this thread again
            looks_.push_back({&other, other.receives, 0, 0});
        }
        if (looks_.empty())
            return true;
        guard.unlock();
        for (Look& l : looks_) {
            l.now = HostNowNs();
            l.waiting = PeekStamp(l.source->fd);
        }
        guard.lock();
        Gather(); // what the readers appended while the lock was free
        for (const Look& l : looks_) {
            Source& other = *l.source;
            if (other.busy || other.receives != l.receives)
                return false; // it took something meanwhile: its Append wakes this thread
            if (l.waiting >= 0 && l.waiting < stamp)
                return false; // an earlier datagram waits for its reader, who is awake
            // Nothing earlier there. A datagram that comes later may still be
            // stamped up to one microsecond before now, where the stamps are
            // whole microseconds; a clock set back must not stall the queue.
            constexpr std::int64_t kStampGrain = 1000;
            other.emptyUntil =
                std::max(other.emptyUntil,
                         l.waiting >= 0 ? l.waiting : std::max(l.now - kStampGrain, stamp));
        }
        // The head may have changed while the lock was free: look again.
    }
    PostWake();
    return false;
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
    const std::int64_t start = SteadyNs();
    const std::int64_t deadline = start + kSliceNs;
    // Under a flood (this slice follows the last one closely) the readers
    // bring more within microseconds of the queue running empty: the slice
    // waits for them a little instead of ending, so the records of a flood go
    // out in fewer writes and this thread is not put to sleep and woken again
    // for every batch (a wake that can take a reader's processor from it).
    const bool flood = start - lastSliceEnd_ < kFloodGapNs;
    bool more = false;
    for (int n = 0; n < kSliceCount;) {
        QueuedDatagram d;
        std::uint64_t appended = 0;
        {
            std::unique_lock guard = LockBriefly(lock_);
            Gather();
            if (flood && queue_.empty()) {
                appended = appends_.load();
            } else {
                if (queue_.empty() || !MayHandOn(guard) || queue_.empty())
                    break; // the reader that holds an earlier one wakes this thread
                d = std::move(queue_.front());
                queue_.pop_front();
                const bool wasFull = bytes_ >= kByteCap;
                bytes_ -= d.charge;
                if (wasFull && bytes_ < kByteCap)
                    room_.notify_all();
            }
        }
        if (!d.source) {
            const std::int64_t until = std::min(deadline, SteadyNs() + kFloodWaitNs);
            bool came = false;
            while (!came && SteadyNs() < until) {
                CpuRelax();
                came = appends_.load() != appended;
            }
            if (!came)
                break;
            continue;
        }
        Endpoint* e = d.source->endpoint;
        if (std::find(touched_.begin(), touched_.end(), e) == touched_.end())
            touched_.push_back(e);
        e->Deliver(d);
        ++n;
        if (SteadyNs() >= deadline) {
            more = true;
            break;
        }
        if (n == kSliceCount)
            more = true;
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
}

} // namespace net
