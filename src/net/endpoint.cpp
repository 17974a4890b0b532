#include "net/endpoint.h"

#include "net/receivequeue.h"
#include "net/resolve.h"
#include "net/socketerror.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace net {
namespace {

// The blocks that a reader's batches are copied into. The reader keeps every
// block it made until the window's thread has handed on all the block's
// datagrams, and then uses it again or frees it itself: freeing on one thread
// what another allocates makes both wait on the allocator's lock, and a
// thread put to sleep on a lock can take milliseconds to run again.
class Blocks {
public:
    // A block of size total, unshared, whose room beyond total is small.
    QByteArray& For(qsizetype total) {
        // Blocks are handed on in the order they were made: the oldest in
        // use come free first.
        while (!used_.empty() && used_.front().isDetached()) {
            if (spare_.size() < kSpares)
                spare_.push_back(std::move(used_.front()));
            used_.pop_front();
        }
        for (auto b = spare_.begin(); b != spare_.end(); ++b) {
            if (b->capacity() >= total && b->capacity() - total <= kGrain) {
                used_.push_back(std::move(*b));
                spare_.erase(b);
                used_.back().resize(total);
                return used_.back();
            }
        }
        QByteArray block;
        block.reserve(std::max<qsizetype>(1, (total + kGrain - 1) / kGrain * kGrain));
        block.resize(total);
        used_.push_back(std::move(block));
        return used_.back();
    }
    // Frees what nothing holds any more.
    void Trim() {
        spare_.clear();
        while (!used_.empty() && used_.front().isDetached())
            used_.pop_front();
    }

private:
    static constexpr qsizetype kGrain = 4096;
    static constexpr std::size_t kSpares = 8;
    std::deque<QByteArray> used_; // held by queued datagrams too, oldest first
    std::vector<QByteArray> spare_;
};

// The reader thread: waits for the socket (or the wake of a close), takes up
// to kBatch datagrams per call and appends them to the queue. It stops taking
// while the queue is full, and touches nothing of the endpoint but the socket.
void ReadLoop(ReceiveQueue& queue, Source* source, int fd, int wakeFd, std::size_t size,
              const std::atomic<bool>& stop) {
    constexpr int kBatch = Endpoint::kBatch;
    struct alignas(cmsghdr) Control {
        char bytes[CMSG_SPACE(sizeof(timespec))];
    };
    // The buffers lie a cache line off a power of two apart: copying out of
    // buffers exactly 8 KiB apart made the processor's loads alias.
    const std::size_t stride = (size + 63) / 64 * 64 + 64;
    std::vector<char> buffers(static_cast<std::size_t>(kBatch) * stride);
    std::vector<Control> controls(kBatch);
    std::vector<mmsghdr> msgs(kBatch);
    std::vector<iovec> iov(kBatch);
    std::vector<sockaddr_in> from(kBatch);
    std::vector<QueuedDatagram> batch;
    batch.reserve(kBatch);
    Blocks blocks;
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    // While datagrams come close together the reader stays awake for a while
    // after its socket runs dry, looking again instead of sleeping in poll: a
    // thread woken from sleep can take milliseconds to run again (seen on
    // virtual machines, whose idle processors halt), longer than the socket's
    // default buffer covers at tens of thousands of datagrams a second. At the
    // rates of a working greenhouse network it always sleeps.
    constexpr std::int64_t kCloseGapNs = 100'000; // "close together": at least 10,000 a second
    constexpr std::int64_t kAwakeNs = 2'000'000;  // how long it stays awake after the last
    constexpr std::int64_t kLookGapNs = 4'000;    // between two looks while awake
    std::int64_t lastData = -kAwakeNs;
    bool flooding = false;
    // After a receive that brought datagrams the socket most likely holds
    // more: the next receive follows without a poll.
    bool again = false;
    while (!stop.load()) {
        if (!again) {
            // The wait slice bounds how long a lost wake could keep a close waiting.
            const int ready = ::poll(fds, 2, flooding ? 0 : 1000);
            if (stop.load())
                break;
            if (ready == 0 && flooding) {
                const std::int64_t now = SteadyNs();
                if (now - lastData >= kAwakeNs) {
                    flooding = false;
                    continue;
                }
                // Whatever else wants this processor goes first; then a few
                // microseconds pass before the next look, since every look
                // takes the lock that the senders' datagrams are queued under.
                std::this_thread::yield();
                while (SteadyNs() - now < kLookGapNs) {
                }
                continue;
            }
            if (ready == 0)
                blocks.Trim(); // a second without a datagram: nothing to keep them for
            if (ready <= 0 || !(fds[0].revents & (POLLIN | POLLERR)))
                continue;
        }
        if (!queue.BeginReceive(source, stop))
            break;
        for (int k = 0; k < kBatch; ++k) {
            iov[k] = {buffers.data() + static_cast<std::size_t>(k) * stride, size};
            msgs[k] = {};
            msgs[k].msg_hdr.msg_name = &from[k];
            msgs[k].msg_hdr.msg_namelen = sizeof from[k];
            msgs[k].msg_hdr.msg_iov = &iov[k];
            msgs[k].msg_hdr.msg_iovlen = 1;
            msgs[k].msg_hdr.msg_control = controls[k].bytes;
            msgs[k].msg_hdr.msg_controllen = sizeof controls[k].bytes;
        }
        // MSG_TRUNC makes each length the datagram's real one, so a longer
        // datagram is recognised and dropped instead of shown cut short. A
        // failed receive loses what it would have taken.
        const int got = ::recvmmsg(fd, msgs.data(), kBatch, MSG_DONTWAIT | MSG_TRUNC, nullptr);
        qsizetype total = 0;
        for (int k = 0; k < got; ++k) {
            const std::size_t length = msgs[k].msg_len;
            if (length > size || (msgs[k].msg_hdr.msg_flags & MSG_TRUNC)) {
                msgs[k].msg_len = ~0u; // dropped unseen
                continue;
            }
            total += static_cast<qsizetype>(length);
        }
        if (got > 0) {
            // The payloads go into the block before it is shared, which would
            // make a write to it copy it.
            QByteArray& block = blocks.For(total);
            char* out = block.data();
            for (int k = 0; k < got; ++k) {
                if (msgs[k].msg_len == ~0u)
                    continue;
                std::memcpy(out, iov[k].iov_base, msgs[k].msg_len);
                out += msgs[k].msg_len;
            }
            qsizetype at = 0;
            for (int k = 0; k < got; ++k) {
                if (msgs[k].msg_len == ~0u)
                    continue;
                QueuedDatagram d;
                d.address = ntohl(from[k].sin_addr.s_addr);
                d.port = ntohs(from[k].sin_port);
                d.stamp = ArrivalStamp(msgs[k].msg_hdr);
                d.block = block;
                d.offset = at;
                d.size = static_cast<qsizetype>(msgs[k].msg_len);
                d.charge = d.size + ReceiveQueue::kOverhead +
                           (batch.empty() ? block.capacity() - block.size() : 0);
                at += d.size;
                batch.push_back(std::move(d));
            }
        }
        queue.Append(source, batch);
        again = got > 0;
        if (got > 0) {
            const std::int64_t now = SteadyNs();
            // Several at once: they piled up while the reader was away.
            flooding = got > 1 || now - lastData < kCloseGapNs;
            lastData = now;
        }
    }
}

} // namespace

Endpoint::Endpoint(QObject* owner) : QObject(owner), queue_(ReceiveQueue::OfThisThread()) {}

Endpoint::~Endpoint() {
    Close();
    for (Binding& b : bindings_) {
        if (b.HandleAllocated)
            ::close(b.Handle);
        b.HandleAllocated = false;
        b.Handle = -1;
    }
}

void Endpoint::SetBroadcastEnabled(bool on) {
    if (on == broadcastEnabled_)
        return;
    broadcastEnabled_ = on;
    if (active_)
        ApplyBroadcast(on);
}

void Endpoint::SetActive(bool on) {
    if (on == active_)
        return;
    if (on)
        Open();
    else
        Close();
}

void Endpoint::Open() {
    if (bindings_.empty()) {
        Binding b;
        b.Port = DefaultPort;
        bindings_.push_back(b);
    }
    Binding& b = bindings_.front();
    if (b.HandleAllocated) {
        ::close(b.Handle);
        b.HandleAllocated = false;
        b.Handle = -1;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw EIdInvalidSocket();
    b.Handle = fd;
    b.HandleAllocated = true;

    // No option before the bind: without address reuse a port that another
    // socket holds cannot be bound.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(static_cast<std::uint16_t>(b.Port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        const int err = errno;
        if (err == EADDRINUSE)
            throw EIdCouldNotBindSocket();
        throw EIdSocketError(err);
    }
    socklen_t len = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0) {
        b.IP = AddressText(ntohl(local.sin_addr.s_addr));
        b.Port = ntohs(local.sin_port);
    }

    // Arrival stamps order the datagrams of the three sockets: in nanoseconds,
    // or in microseconds where the host refuses those (qemu's user-mode
    // emulation passes only the latter on).
    const int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMP, &on, sizeof on);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0)
        throw EIdSocketError(errno);
    source_ = queue_->Attach(this, fd);
    stop_ = false;
    reader_ =
        std::thread(ReadLoop, std::ref(*queue_), source_, fd, wakeFd_,
                    static_cast<std::size_t>(BufferSize > 0 ? BufferSize : 1), std::cref(stop_));
    const QByteArray name = "udp-" + QByteArray::number(b.Port);
    ::pthread_setname_np(reader_.native_handle(), name.constData());
    active_ = true;
    ApplyBroadcast(broadcastEnabled_);
}

void Endpoint::StopReader() {
    // The eventfd is in the reader's poll set, so a waiting reader wakes at
    // once; one waiting for room in the queue is woken by the queue.
    stop_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
    queue_->WakeReaders();
    reader_.join();
    ::close(wakeFd_);
    wakeFd_ = -1;
}

void Endpoint::Close() {
    if (!active_)
        return;
    // The reader never blocks on this thread, so it ends promptly; only then
    // is the socket closed, and what it had queued is dropped with the
    // socket's own queue. A datagram being handled right now finishes.
    StopReader();
    active_ = false;
    for (Binding& b : bindings_) {
        if (b.HandleAllocated) {
            ::shutdown(b.Handle, SHUT_WR);
            ::close(b.Handle);
        }
        b.HandleAllocated = false;
        b.Handle = -1;
    }
    queue_->Detach(source_);
    source_ = nullptr;
}

void Endpoint::ApplyBroadcast(bool on) {
    const int value = on ? -1 : 0;
    for (Binding& b : bindings_) {
        if (b.HandleAllocated &&
            ::setsockopt(b.Handle, SOL_SOCKET, SO_BROADCAST, &value, sizeof value) != 0)
            throw EIdSocketError(errno);
    }
}

void Endpoint::Deliver(QueuedDatagram& d) {
    Binding& b = bindings_.front();
    // Floods come mostly from one sender: its text is made once.
    if (d.address != lastSender_ || lastSenderText_.isEmpty()) {
        lastSender_ = d.address;
        lastSenderText_ = AddressText(d.address);
    }
    b.SenderAddress = lastSenderText_;
    b.SenderPort = d.port;
    if (!OnUDPRead)
        return;
    delivering_ = true;
    try {
        OnUDPRead(*this, d.Data(), b);
    } catch (...) {
        // A handler's failure costs that datagram only.
    }
    delivering_ = false;
}

void Endpoint::SendTo(std::uint32_t address, int port, QByteArrayView text) {
    if (!active_)
        Open();
    const Binding& b = bindings_.front();
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(address);
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    const ssize_t n = ::sendto(b.Handle, text.data(), static_cast<size_t>(text.size()), 0,
                               reinterpret_cast<sockaddr*>(&to), sizeof to);
    if (n < 0) {
        const int err = errno;
        if (err == EMSGSIZE)
            throw EIdPackageSizeTooBig();
        throw EIdSocketError(err);
    }
    if (n != text.size())
        throw EIdNotAllBytesSent();
}

void Endpoint::SendText(const QByteArray& host, int port, QByteArrayView text) {
    SendTo(ResolveHost(host), port, text);
}

void Endpoint::BroadcastText(QByteArrayView text, int port) {
    if (!active_)
        Open();
    ApplyBroadcast(true);
    SendTo(INADDR_BROADCAST, port, text);
    ApplyBroadcast(broadcastEnabled_);
}

} // namespace net
