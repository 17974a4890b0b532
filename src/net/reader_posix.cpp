// The reader thread and the receive path's other system calls on POSIX
// systems: poll over the endpoints' sockets, recvmmsg batches with the
// host's arrival stamps, a peek at a socket's oldest stamp, and the eventfds
// that wake the reader and the owning thread.
#include "net/reader.h"

#include "net/chunks.h"
#include "net/endpoint.h"
#include "net/receivequeue.h"
#include "net/socketerror.h"

#include <QSocketNotifier>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace net {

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

// The reader's side of one socket: receiving up to kBatch datagrams in one
// call, each with its sender and arrival stamp.
class ReaderSocket {
public:
    static constexpr int kBatch = Endpoint::kBatch;
    ReaderSocket(int fd, std::size_t size)
        : fd_(fd), size_(size), stride_((size + 63) / 64 * 64 + 64),
          buffers_(static_cast<std::size_t>(kBatch) * stride_), controls_(kBatch), msgs_(kBatch),
          iov_(kBatch), from_(kBatch) {
        // The buffers lie a cache line off a power of two apart: copying out
        // of buffers exactly 8 KiB apart made the processor's loads alias.
    }
    int fd() const { return fd_; }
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
        const int got = ::recvmmsg(fd_, msgs_.data(), kBatch, MSG_DONTWAIT | MSG_TRUNC, nullptr);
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
    int fd_;
    std::size_t size_;
    std::size_t stride_;
    std::vector<char> buffers_;
    std::vector<Control> controls_;
    std::vector<mmsghdr> msgs_;
    std::vector<iovec> iov_;
    std::vector<sockaddr_in> from_;
};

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
        // One read takes the whole count and leaves the eventfd unreadable.
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = ::read(static_cast<int>(fd_), &count, sizeof count);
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

qintptr Reader::MakeWake() {
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0)
        throw EIdSocketError(errno);
    return fd;
}

void Reader::PostWake(qintptr wake) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(static_cast<int>(wake), &one, sizeof one);
}

void Reader::CloseWake(qintptr wake) {
    ::close(static_cast<int>(wake));
}

void Reader::Run() {
    // One socket as the thread reads it: its receive buffers, the chunks its
    // datagrams are copied into, and whether it most likely holds more.
    struct Member {
        Member(Source* s, int fd, std::size_t size) : source(s), socket(fd, size), chunks(size) {
            batch.reserve(ReaderSocket::kBatch);
        }
        Source* source;
        ReaderSocket socket;
        Chunks chunks;
        std::vector<Placed> batch;
        bool again = false; // its last receive filled the batch
    };
    std::vector<std::unique_ptr<Member>> members;
    std::vector<pollfd> fds;
    // The wait slice: an idle thread looks once a second whether its spare
    // chunks can go.
    constexpr std::int64_t kWaitSliceNs = 1'000'000'000;
    std::int64_t wakeBy = 0; // steady time by which the owning thread is owed a wake
    for (;;) {
        if (changed_.exchange(false) || fds.empty()) {
            for (const Change& c : TakeChanges()) {
                if (c.socket >= 0) {
                    members.push_back(
                        std::make_unique<Member>(c.source, static_cast<int>(c.socket), c.size));
                    continue;
                }
                members.erase(std::remove_if(members.begin(), members.end(),
                                             [&](const std::unique_ptr<Member>& m) {
                                                 return !c.source || m->source == c.source;
                                             }),
                              members.end());
            }
            fds.clear();
            for (const auto& m : members)
                fds.push_back({m->socket.fd(), POLLIN, 0});
            fds.push_back({static_cast<int>(wake_), POLLIN, 0});
            Applied();
            if (members.empty())
                return;
        }
        const bool again = std::any_of(members.begin(), members.end(),
                                       [](const std::unique_ptr<Member>& m) { return m->again; });
        const std::int64_t timeoutNs = again    ? 0
                                       : wakeBy ? std::max<std::int64_t>(0, wakeBy - SteadyNs())
                                                : kWaitSliceNs;
        // poll, not ppoll: with _FORTIFY_SOURCE glibc 2.36's ppoll takes a
        // 32-bit timespec in a 32-bit build with 64-bit time_t. The waits
        // here are whole milliseconds or more.
        const int timeoutMs = static_cast<int>((timeoutNs + 999'999) / 1'000'000);
        const int ready = ::poll(fds.data(), fds.size(), timeoutMs);
        if (ready < 0)
            continue; // EINTR
        if (fds.back().revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t n =
                ::read(static_cast<int>(wake_), &count, sizeof count);
        }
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
            if (!m.again && !(fds[i].revents & (POLLIN | POLLERR)))
                continue;
            if (!queue_.BeginReceive(m.source, changed_))
                break;
            const std::int64_t begun = HostNowNs();
            bool emptied = false;
            const int got = m.socket.Receive(emptied);
            for (int k = 0; k < got; ++k) {
                if (!m.socket.Fits(k))
                    continue; // dropped unseen
                Placed p{nullptr, {}};
                p.received.stamp = m.socket.Stamp(k);
                p.received.address = m.socket.Address(k);
                p.received.port = m.socket.Port(k);
                const QByteArrayView data = m.socket.Payload(k);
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
            m.again = got == ReaderSocket::kBatch;
        }
        // A wake owed from an earlier append may be due by now.
        if (wakeBy && SteadyNs() >= wakeBy)
            wakeBy = queue_.WakeDue();
    }
}

} // namespace net
