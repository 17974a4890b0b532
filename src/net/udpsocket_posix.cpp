// The socket calls on POSIX systems: a bound UDP socket, recvmmsg batches
// with the host's arrival stamps, a peek at the oldest stamp and an eventfd
// as the wake (the wait, poll, is udpsocket.cpp's).
#include "net/udpsocket.h"

#include "net/receivequeue.h"
#include "net/socketerror.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace net {

namespace {

int Fd(qintptr handle) {
    return static_cast<int>(handle);
}

// errno as Windows Sockets numbers it, the numbers of the error table.
int WindowsCode(int error) {
    switch (error) {
    case EINTR: return 10004;
    case EBADF: return 10009;
    case EACCES:
    case EPERM: return 10013;
    case EFAULT: return 10014;
    case EINVAL: return 10022;
    case EMFILE:
    case ENFILE: return 10024;
    case EWOULDBLOCK: return 10035;
    case EINPROGRESS: return 10036;
    case EALREADY: return 10037;
    case ENOTSOCK: return 10038;
    case EDESTADDRREQ: return 10039;
    case EMSGSIZE: return 10040;
    case EPROTOTYPE: return 10041;
    case ENOPROTOOPT: return 10042;
    case EPROTONOSUPPORT: return 10043;
    case ESOCKTNOSUPPORT: return 10044;
    case EOPNOTSUPP: return 10045;
    case EPFNOSUPPORT: return 10046;
    case EAFNOSUPPORT: return 10047;
    case EADDRINUSE: return 10048;
    case EADDRNOTAVAIL: return 10049;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return 10051;
    case ENETRESET: return 10052;
    case ECONNABORTED: return 10053;
    case ECONNRESET: return 10054;
    case ENOBUFS: return 10055;
    case EISCONN: return 10056;
    case ENOTCONN: return 10057;
    case ESHUTDOWN: return 10058;
    case ETOOMANYREFS: return 10059;
    case ETIMEDOUT: return 10060;
    case ECONNREFUSED: return 10061;
    case ELOOP: return 10062;
    case ENAMETOOLONG: return 10063;
    case EHOSTDOWN: return 10064;
    case EHOSTUNREACH: return 10065;
    case ENOTEMPTY: return 10066;
    default: return error;
    }
}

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

} // namespace

int LastSocketError() {
    return WindowsCode(errno);
}

namespace {

// The last call's failure, with errno kept beside the Windows number.
[[noreturn]] void ThrowSocketError() {
    const int error = errno;
    throw EIdSocketError(WindowsCode(error), error);
}

} // namespace

void StartSocketLibrary() {}

// ---- UdpSocket ----

void UdpSocket::Close() noexcept {
    if (handle_ == -1)
        return;
    ::shutdown(Fd(handle_), SHUT_WR);
    ::close(Fd(handle_));
    handle_ = -1;
}

UdpSocket UdpSocket::Open() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw EIdInvalidSocket();
    return UdpSocket(fd);
}

void UdpSocket::Bind(int port) {
    const int fd = Fd(handle_);
    // No option before the bind: without address reuse a port that another
    // socket holds cannot be bound.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        if (errno == EADDRINUSE)
            throw EIdCouldNotBindSocket();
        ThrowSocketError();
    }
    // Arrival stamps order the datagrams of the three sockets: in nanoseconds,
    // or in microseconds where the host refuses those (qemu's user-mode
    // emulation passes only the latter on). The socket itself blocks (a send
    // waits for room, as on any host); every receive is MSG_DONTWAIT.
    const int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMP, &on, sizeof on);
}

void UdpSocket::SetBroadcast(bool on) {
    const int value = on ? -1 : 0;
    if (::setsockopt(Fd(handle_), SOL_SOCKET, SO_BROADCAST, &value, sizeof value) != 0)
        ThrowSocketError();
}

int UdpSocket::SetReceiveBuffer(int bytes) {
    // Linux grants up to net.core.rmem_max and reports twice what it granted
    // (the other half is its bookkeeping).
    int granted = 0;
    socklen_t len = sizeof granted;
    if (::setsockopt(Fd(handle_), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) != 0 ||
        ::getsockopt(Fd(handle_), SOL_SOCKET, SO_RCVBUF, &granted, &len) != 0)
        return 0;
    return granted / 2;
}

void UdpSocket::SendTo(std::uint32_t address, int port, QByteArrayView text) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(address);
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    const ssize_t n = ::sendto(Fd(handle_), text.data(), static_cast<size_t>(text.size()), 0,
                               reinterpret_cast<sockaddr*>(&to), sizeof to);
    if (n < 0) {
        if (errno == EMSGSIZE)
            throw EIdPackageSizeTooBig();
        ThrowSocketError();
    }
    if (n != text.size())
        throw EIdNotAllBytesSent();
}

std::int64_t UdpSocket::PeekStamp() const {
    alignas(cmsghdr) char control[kStampRoom] = {};
    char first = 0; // the payload is not wanted, but some hosts pass no stamp without a buffer
    iovec iov{&first, sizeof first};
    msghdr m{};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    if (::recvmsg(Fd(handle_), &m, MSG_PEEK | MSG_DONTWAIT | MSG_TRUNC) < 0)
        return -1;
    std::int64_t stamp = 0;
    return FindStamp(m, stamp) ? stamp : 0;
}

// ---- ReceiveBatch: one recvmmsg ----

struct ReceiveBatch::Native {
    struct alignas(cmsghdr) Control {
        char bytes[kStampRoom];
    };
    Control controls[kCount];
    mmsghdr msgs[kCount];
    iovec iov[kCount];
    sockaddr_in from[kCount];
};

ReceiveBatch::ReceiveBatch(std::size_t size)
    : size_(size), stride_((size + 63) / 64 * 64 + 64),
      buffers_(static_cast<std::size_t>(kCount) * stride_), native_(std::make_unique<Native>()) {
    // The buffers lie a cache line off a power of two apart: copying out of
    // buffers exactly 8 KiB apart made the processor's loads alias.
}

ReceiveBatch::~ReceiveBatch() = default;

int ReceiveBatch::Receive(const UdpSocket& socket, bool& emptied) {
    Native& n = *native_;
    for (int k = 0; k < kCount; ++k) {
        n.iov[k] = {buffers_.data() + static_cast<std::size_t>(k) * stride_, size_};
        n.msgs[k] = {};
        n.msgs[k].msg_hdr.msg_name = &n.from[k];
        n.msgs[k].msg_hdr.msg_namelen = sizeof n.from[k];
        n.msgs[k].msg_hdr.msg_iov = &n.iov[k];
        n.msgs[k].msg_hdr.msg_iovlen = 1;
        n.msgs[k].msg_hdr.msg_control = n.controls[k].bytes;
        n.msgs[k].msg_hdr.msg_controllen = sizeof n.controls[k].bytes;
    }
    // MSG_TRUNC makes each length the datagram's real one, so a longer
    // datagram is recognised and dropped instead of shown cut short.
    const int got =
        ::recvmmsg(Fd(socket.Handle()), n.msgs, kCount, MSG_DONTWAIT | MSG_TRUNC, nullptr);
    emptied = (got >= 0 && got < kCount) || (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
    return got < 0 ? 0 : got;
}

bool ReceiveBatch::Fits(int k) const {
    const mmsghdr& m = native_->msgs[k];
    return m.msg_len <= size_ && !(m.msg_hdr.msg_flags & MSG_TRUNC);
}

QByteArrayView ReceiveBatch::Payload(int k) const {
    return {static_cast<const char*>(native_->iov[k].iov_base),
            static_cast<qsizetype>(native_->msgs[k].msg_len)};
}

std::uint32_t ReceiveBatch::Address(int k) const {
    return ntohl(native_->from[k].sin_addr.s_addr);
}

std::uint16_t ReceiveBatch::Port(int k) const {
    return ntohs(native_->from[k].sin_port);
}

std::int64_t ReceiveBatch::Stamp(int k) const {
    std::int64_t stamp = 0;
    return FindStamp(native_->msgs[k].msg_hdr, stamp) ? stamp : HostNowNs();
}

// ---- Wake: an eventfd ----

Wake::Wake() {
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0)
        ThrowSocketError();
    handle_ = fd;
}

Wake::~Wake() {
    ::close(Fd(handle_));
}

void Wake::Post() noexcept {
    const std::uint64_t one = 1;
    // A full counter (never, in practice) still leaves the fd readable.
    [[maybe_unused]] const ssize_t n = ::write(Fd(handle_), &one, sizeof one);
}

void Wake::Drain() noexcept {
    // One read takes the whole count and leaves the eventfd unreadable.
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(Fd(handle_), &count, sizeof count);
}

} // namespace net
