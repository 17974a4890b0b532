// The endpoint on POSIX sockets: poll and recvmmsg batches, the host's
// arrival stamps, eventfds that wake the reader and the owning thread.
#include "net/endpoint.h"

#include "net/chunks.h"

#include "net/receivequeue.h"
#include "net/resolve.h"
#include "net/socketerror.h"

#include <QSocketNotifier>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace net {

// ---- The receive path's system calls ----
// Everything the reader, the queue's peek and the owning thread's wake-up ask
// of the host, each in a small function of its own.

namespace {

// Room for a receive's arrival stamp: two stamps' worth. A 32-bit program
// built with a 64-bit time_t on a kernel without 64-bit socket stamps (before
// 5.1, or under qemu-user) gets the kernel's 32-bit stamp, and glibc appends
// its 64-bit copy only where the control buffer has room for both.
constexpr std::size_t kStampRoom = 2 * CMSG_SPACE(sizeof(timespec));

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

// The reader's side of one socket: waiting for it (or for the wake of a
// close) and receiving up to kBatch datagrams in one call, each with its
// sender and arrival stamp.
class ReaderSocket {
public:
    static constexpr int kBatch = Endpoint::kBatch;
    ReaderSocket(int fd, int wakeFd, std::size_t size)
        : size_(size), stride_((size + 63) / 64 * 64 + 64),
          buffers_(static_cast<std::size_t>(kBatch) * stride_), controls_(kBatch), msgs_(kBatch),
          iov_(kBatch), from_(kBatch), fds_{{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}} {
        // The buffers lie a cache line off a power of two apart: copying out
        // of buffers exactly 8 KiB apart made the processor's loads alias.
    }
    enum class Ready { Data, Nothing, Other };
    // Waits up to timeoutMs (0: just looks) for the socket or the wake.
    Ready Wait(int timeoutMs) {
        const int ready = ::poll(fds_, 2, timeoutMs);
        if (ready == 0)
            return Ready::Nothing;
        if (ready < 0 || !(fds_[0].revents & (POLLIN | POLLERR)))
            return Ready::Other;
        return Ready::Data;
    }
    // Takes what the socket holds, up to kBatch; the count, or -1 when the
    // call failed. emptied: the socket held no more.
    int Receive(bool& emptied) {
        for (int k = 0; k < kBatch; ++k) {
            iov_[k] = {buffers_.data() + static_cast<std::size_t>(k) * stride_, size_};
            msgs_[k] = {};
            msgs_[k].msg_hdr.msg_name = &from_[k];
            msgs_[k].msg_hdr.msg_namelen = sizeof from_[k];
            msgs_[k].msg_hdr.msg_iov = &iov_[k];
            msgs_[k].msg_hdr.msg_iovlen = 1;
            msgs_[k].msg_hdr.msg_control = controls_[k].bytes;
            msgs_[k].msg_hdr.msg_controllen = sizeof controls_[k].bytes;
        }
        // MSG_TRUNC makes each length the datagram's real one, so a longer
        // datagram is recognised and dropped instead of shown cut short.
        const int got =
            ::recvmmsg(fds_[0].fd, msgs_.data(), kBatch, MSG_DONTWAIT | MSG_TRUNC, nullptr);
        emptied =
            (got >= 0 && got < kBatch) || (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
        return got;
    }
    // Datagram k of the last Receive: whether it fits the buffer (a longer
    // one is dropped unseen), its bytes and what came with it.
    bool Fits(int k) const {
        return msgs_[k].msg_len <= size_ && !(msgs_[k].msg_hdr.msg_flags & MSG_TRUNC);
    }
    QByteArrayView Payload(int k) const {
        return {static_cast<const char*>(iov_[k].iov_base),
                static_cast<qsizetype>(msgs_[k].msg_len)};
    }
    std::uint32_t Address(int k) const { return ntohl(from_[k].sin_addr.s_addr); }
    std::uint16_t Port(int k) const { return ntohs(from_[k].sin_port); }
    // The host's arrival stamp, or the time now where the datagram carries none.
    std::int64_t Stamp(int k) const {
        std::int64_t stamp = 0;
        return FindStamp(msgs_[k].msg_hdr, stamp) ? stamp : HostNowNs();
    }

private:
    struct alignas(cmsghdr) Control {
        char bytes[kStampRoom];
    };
    std::size_t size_;
    std::size_t stride_;
    std::vector<char> buffers_;
    std::vector<Control> controls_;
    std::vector<mmsghdr> msgs_;
    std::vector<iovec> iov_;
    std::vector<sockaddr_in> from_;
    pollfd fds_[2];
};

// The wake of a reader out of its wait, for a close.
int MakeReaderWake() {
    return ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}
void SignalReaderWake(int wake) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake, &one, sizeof one);
}
void CloseReaderWake(int wake) {
    ::close(wake);
}

} // namespace

std::int64_t PeekStamp(qintptr socket) {
    const int fd = static_cast<int>(socket);
    alignas(cmsghdr) char control[kStampRoom] = {};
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

// An eventfd that any thread writes and the owning thread's event loop watches.
OwnerWake::OwnerWake(QObject* owner, std::function<void()> run)
    : run_(std::move(run)), fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, owner);
    notifier_->setObjectName(QStringLiteral("receive queue wake"));
    QObject::connect(notifier_, &QSocketNotifier::activated, owner, [this] {
        std::uint64_t count = 0;
        while (::read(static_cast<int>(fd_), &count, sizeof count) > 0) {
        }
        run_();
    });
}

OwnerWake::~OwnerWake() {
    delete notifier_;
    ::close(static_cast<int>(fd_));
}

void OwnerWake::Post() {
    const std::uint64_t one = 1;
    // A full counter (never, in practice) still leaves the fd readable.
    [[maybe_unused]] const ssize_t n = ::write(static_cast<int>(fd_), &one, sizeof one);
}

// ---- The reader ----

namespace {

// The reader thread: waits for the socket (or the wake of a close), takes up
// to kBatch datagrams per call and appends them to the queue. It stops taking
// while the queue is full, and touches nothing of the endpoint but the socket.
void ReadLoop(ReceiveQueue& queue, Source* source, int fd, int wakeFd, std::size_t size,
              const std::atomic<bool>& stop) {
    ReaderSocket socket(fd, wakeFd, size);
    Chunks chunks(size);
    std::vector<Placed> batch;
    batch.reserve(ReaderSocket::kBatch);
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
            const ReaderSocket::Ready ready = socket.Wait(flooding ? 0 : 1000);
            if (stop.load())
                break;
            if (ready == ReaderSocket::Ready::Nothing && flooding) {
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
            if (ready == ReaderSocket::Ready::Nothing) {
                // A second without a datagram: nothing to keep spares for.
                queue.TakeGiven(source, chunks.Given());
                chunks.Trim();
            }
            if (ready != ReaderSocket::Ready::Data)
                continue;
        }
        if (!queue.BeginReceive(source, stop))
            break;
        const std::int64_t begun = HostNowNs();
        bool emptied = false;
        const int got = socket.Receive(emptied);
        for (int k = 0; k < got; ++k) {
            if (!socket.Fits(k))
                continue; // dropped unseen
            Placed p{nullptr, {}};
            p.received.stamp = socket.Stamp(k);
            p.received.address = socket.Address(k);
            p.received.port = socket.Port(k);
            const QByteArrayView data = socket.Payload(k);
            p.received.size = static_cast<std::uint32_t>(data.size());
            p.chunk = chunks.Place(data, p.received.offset);
            batch.push_back(p);
        }
        // A failed receive loses what it would have taken.
        queue.Append(source, batch, emptied ? begun : std::numeric_limits<std::int64_t>::min(),
                     chunks.Given());
        chunks.Keep(ReceiveQueue::kSpareChunks);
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

Endpoint::~Endpoint() {
    Close();
    for (Binding& b : bindings_) {
        if (b.HandleAllocated)
            ::close(static_cast<int>(b.Handle));
        b.HandleAllocated = false;
        b.Handle = -1;
    }
}

void Endpoint::Open() {
    if (bindings_.empty()) {
        Binding b;
        b.Port = DefaultPort;
        bindings_.push_back(b);
    }
    Binding& b = bindings_.front();
    if (b.HandleAllocated) {
        ::close(static_cast<int>(b.Handle));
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
    const int wakeFd = MakeReaderWake();
    if (wakeFd < 0)
        throw EIdSocketError(errno);
    wake_ = wakeFd;
    source_ = queue_->Attach(this, fd);
    stop_ = false;
    reader_ =
        std::thread(ReadLoop, std::ref(*queue_), source_, fd, wakeFd,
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
    SignalReaderWake(static_cast<int>(wake_));
    queue_->WakeReaders();
    reader_.join();
    CloseReaderWake(static_cast<int>(wake_));
    wake_ = -1;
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
            ::shutdown(static_cast<int>(b.Handle), SHUT_WR);
            ::close(static_cast<int>(b.Handle));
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
        if (b.HandleAllocated && ::setsockopt(static_cast<int>(b.Handle), SOL_SOCKET, SO_BROADCAST,
                                              &value, sizeof value) != 0)
            throw EIdSocketError(errno);
    }
}

void Endpoint::SendTo(std::uint32_t address, int port, QByteArrayView text) {
    if (!active_)
        Open();
    const Binding& b = bindings_.front();
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(address);
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    const ssize_t n =
        ::sendto(static_cast<int>(b.Handle), text.data(), static_cast<size_t>(text.size()), 0,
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

} // namespace net
