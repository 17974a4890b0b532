// The socket calls on Windows Sockets 2: a bound UDP socket, batches of
// non-blocking receives (Windows has no recvmmsg) with the host's arrival
// stamps where Windows gives them, a peek and a loopback socket as the wake
// (Windows has no eventfd); the wait, WSAPoll, is udpsocket.cpp's.
//
// From Windows 10 version 2004 on, each socket asks for the host's arrival
// stamps (SIO_TIMESTAMPING, received with WSARecvMsg); where they are refused
// (earlier versions, Wine) each datagram is stamped when it is taken, so the
// order across the sockets is the order in which they are read.
#include "net/udpsocket.h"

#include "net/receivequeue.h"
#include "net/socketerror.h"

#include <windows.h>
#include <winsock2.h>

#include <mswsock.h>

#include <algorithm>
#include <cstring>

namespace net {
namespace {

SOCKET AsSocket(qintptr handle) {
    return static_cast<SOCKET>(handle);
}

// Arrival stamps of received datagrams, from Windows 10 version 2004 on
// (mstcpip.h declares these only when built for that version): each
// datagram then carries the performance counter's value at its arrival.
const DWORD kSioTimestamping = _WSAIOW(IOC_VENDOR, 235);
constexpr ULONG kTimestampingRx = 0x1;
constexpr INT kSoTimestamp = 0x300A;
struct TimestampingConfig {
    ULONG Flags;
    USHORT TxTimestampsBuffered;
};

// Asks for arrival stamps on socket s; the receive call that delivers them,
// or null where Windows gives none (before 2004, and under Wine).
LPFN_WSARECVMSG StampedReceive(SOCKET s) {
    TimestampingConfig config{kTimestampingRx, 0};
    DWORD bytes = 0;
    if (::WSAIoctl(s, kSioTimestamping, &config, sizeof config, nullptr, 0, &bytes, nullptr,
                   nullptr) != 0)
        return nullptr;
    GUID id = WSAID_WSARECVMSG;
    LPFN_WSARECVMSG receive = nullptr;
    if (::WSAIoctl(s, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id, &receive, sizeof receive,
                   &bytes, nullptr, nullptr) != 0)
        return nullptr;
    return receive;
}

// The host time of a performance counter value of the past.
std::int64_t HostTimeOfCounter(std::uint64_t ticks) {
    static const std::int64_t frequency = [] {
        LARGE_INTEGER f{};
        ::QueryPerformanceFrequency(&f);
        return std::max<std::int64_t>(1, f.QuadPart);
    }();
    LARGE_INTEGER now{};
    ::QueryPerformanceCounter(&now);
    const std::int64_t host = HostNowNs();
    const std::int64_t ago = now.QuadPart - static_cast<std::int64_t>(ticks);
    if (ago <= 0)
        return host;
    return host - (ago / frequency) * 1'000'000'000 - (ago % frequency) * 1'000'000'000 / frequency;
}

} // namespace

static_assert(kHostNotFound == WSAHOST_NOT_FOUND);

int LastSocketError() {
    return WSAGetLastError();
}

void StartSocketLibrary() {
    // The result of the first start-up is kept: a failed one fails every use.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started)
        throw EIdStackInitializationFailed();
}

// ---- UdpSocket ----

void UdpSocket::Close() noexcept {
    if (handle_ == -1)
        return;
    ::shutdown(AsSocket(handle_), SD_SEND);
    ::closesocket(AsSocket(handle_));
    handle_ = -1;
}

UdpSocket UdpSocket::Open() {
    StartSocketLibrary();
    const SOCKET raw = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0,
                                  WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (raw == INVALID_SOCKET)
        throw EIdInvalidSocket();
    return UdpSocket(static_cast<qintptr>(raw));
}

void UdpSocket::Bind(int port) {
    const SOCKET raw = AsSocket(handle_);
    // Exclusive use of the port, and no option before the bind that would
    // share it: a port that another socket holds cannot be bound (Windows
    // would otherwise let a socket with SO_REUSEADDR take it over).
    const BOOL exclusive = TRUE;
    ::setsockopt(raw, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                 sizeof exclusive);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(static_cast<u_short>(port));
    if (::bind(raw, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        const int err = WSAGetLastError();
        if (err == WSAEADDRINUSE)
            throw EIdCouldNotBindSocket();
        throw EIdSocketError(err);
    }
    // Non-blocking from the start: the owning thread's peek must never wait,
    // also before the reader has set up its wait.
    u_long nonBlocking = 1;
    ::ioctlsocket(raw, FIONBIO, &nonBlocking);
    // Without this, an ICMP port-unreachable for something sent makes a
    // later receive fail with WSAECONNRESET.
    BOOL report = FALSE;
    DWORD bytes = 0;
    WSAIoctl(raw, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &bytes, nullptr, nullptr);
}

void UdpSocket::SetBroadcast(bool on) {
    const BOOL value = on ? TRUE : FALSE;
    if (::setsockopt(AsSocket(handle_), SOL_SOCKET, SO_BROADCAST,
                     reinterpret_cast<const char*>(&value), sizeof value) != 0)
        throw EIdSocketError(WSAGetLastError());
}

int UdpSocket::SetReceiveBuffer(int bytes) {
    // Windows takes what is asked and reports it back as set.
    int granted = 0;
    int len = sizeof granted;
    if (::setsockopt(AsSocket(handle_), SOL_SOCKET, SO_RCVBUF,
                     reinterpret_cast<const char*>(&bytes), sizeof bytes) != 0 ||
        ::getsockopt(AsSocket(handle_), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&granted),
                     &len) != 0)
        return 0;
    return granted;
}

void UdpSocket::SendTo(std::uint32_t address, int port, QByteArrayView text) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(address);
    to.sin_port = htons(static_cast<u_short>(port));
    const int n = ::sendto(AsSocket(handle_), text.data(), static_cast<int>(text.size()), 0,
                           reinterpret_cast<sockaddr*>(&to), sizeof to);
    if (n == SOCKET_ERROR) {
        const int err = WSAGetLastError();
        if (err == WSAEMSGSIZE)
            throw EIdPackageSizeTooBig();
        throw EIdSocketError(err);
    }
    if (n != text.size())
        throw EIdNotAllBytesSent();
}

std::int64_t UdpSocket::PeekStamp() const {
    // The socket is non-blocking. A one-byte peek of a longer datagram fails
    // with WSAEMSGSIZE and leaves it queued: either way something waits, of
    // unknown age, as Windows gives no stamps.
    char first = 0;
    const int n = ::recv(AsSocket(handle_), &first, 1, MSG_PEEK);
    if (n >= 0 || WSAGetLastError() == WSAEMSGSIZE)
        return 0;
    return -1;
}

// ---- ReceiveBatch: non-blocking receives, one at a time ----

struct ReceiveBatch::Native {
    int length[kCount];
    sockaddr_in from[kCount];
    std::int64_t stamp[kCount];
    // The socket the receive function below was asked for, and that function:
    // where Windows stamps arrivals, the receive that gives the stamps.
    qintptr asked = -1;
    LPFN_WSARECVMSG stamped = nullptr;
};

ReceiveBatch::ReceiveBatch(std::size_t size)
    : size_(size), stride_((size + 1 + 63) / 64 * 64 + 64),
      buffers_(static_cast<std::size_t>(kCount) * stride_), native_(std::make_unique<Native>()) {}

ReceiveBatch::~ReceiveBatch() = default;

int ReceiveBatch::Receive(const UdpSocket& socket, bool& emptied) {
    Native& n = *native_;
    if (n.asked != socket.Handle()) {
        n.asked = socket.Handle();
        n.stamped = StampedReceive(AsSocket(socket.Handle()));
    }
    const SOCKET s = AsSocket(socket.Handle());
    // One byte more than the largest datagram delivered: a datagram that
    // fills it is longer and is dropped (Windows reports a longer one still
    // as WSAEMSGSIZE, which drops it too).
    const int room = static_cast<int>(size_ + 1);
    emptied = false;
    int got = 0;
    // Bounded also where receives keep failing: the wait comes next.
    for (int tries = 0; got < kCount && tries < 2 * kCount; ++tries) {
        char* buffer = buffers_.data() + static_cast<std::size_t>(got) * stride_;
        sockaddr_in& from = n.from[got];
        from = {};
        int fromLength = sizeof from;
        std::int64_t stamp = 0;
        int length = 0;
        if (n.stamped) {
            char control[WSA_CMSG_SPACE(sizeof(UINT64))] = {};
            WSABUF data{static_cast<ULONG>(room), buffer};
            WSAMSG message{};
            message.name = reinterpret_cast<LPSOCKADDR>(&from);
            message.namelen = fromLength;
            message.lpBuffers = &data;
            message.dwBufferCount = 1;
            message.Control = {sizeof control, control};
            DWORD taken = 0;
            length = n.stamped(s, &message, &taken, nullptr, nullptr) == 0 ? static_cast<int>(taken)
                                                                           : -1;
            for (WSACMSGHDR* c = WSA_CMSG_FIRSTHDR(&message); length >= 0 && c;
                 c = WSA_CMSG_NXTHDR(&message, c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == kSoTimestamp) {
                    UINT64 ticks = 0;
                    std::memcpy(&ticks, WSA_CMSG_DATA(c), sizeof ticks);
                    stamp = HostTimeOfCounter(ticks);
                }
            }
        } else {
            length =
                ::recvfrom(s, buffer, room, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        }
        if (length < 0) {
            const int err = WSAGetLastError();
            if (err == WSAEMSGSIZE) {
                // Longer than the room: gone, but taken as one too long
                // (Fits says no), so that the reader counts it.
                n.length[got] = room;
                n.stamp[got] = HostNowNs();
                ++got;
                continue;
            }
            if (err == WSAECONNRESET || err == WSAENETRESET)
                continue; // that datagram is gone; the next may follow
            emptied = err == WSAEWOULDBLOCK;
            break;
        }
        n.length[got] = length;
        // Without a stamp of the host's: the time it was taken.
        n.stamp[got] = stamp ? stamp : HostNowNs();
        ++got;
    }
    return got;
}

bool ReceiveBatch::Fits(int k) const {
    return static_cast<std::size_t>(native_->length[k]) <= size_;
}

QByteArrayView ReceiveBatch::Payload(int k) const {
    return {buffers_.data() + static_cast<std::size_t>(k) * stride_,
            static_cast<qsizetype>(native_->length[k])};
}

std::uint32_t ReceiveBatch::Address(int k) const {
    return ntohl(native_->from[k].sin_addr.s_addr);
}

std::uint16_t ReceiveBatch::Port(int k) const {
    return ntohs(native_->from[k].sin_port);
}

std::int64_t ReceiveBatch::Stamp(int k) const {
    return native_->stamp[k];
}

// ---- Wake: a loopback UDP socket connected to itself ----

Wake::Wake() {
    StartSocketLibrary();
    // A byte it sends makes it readable; non-blocking, so that it is emptied
    // without waiting.
    const SOCKET w = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (w == INVALID_SOCKET)
        throw EIdSocketError(WSAGetLastError());
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof self;
    u_long nonBlocking = 1;
    if (::bind(w, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0 ||
        ::getsockname(w, reinterpret_cast<sockaddr*>(&self), &len) != 0 ||
        ::connect(w, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0 ||
        ::ioctlsocket(w, FIONBIO, &nonBlocking) != 0) {
        const int err = WSAGetLastError();
        ::closesocket(w);
        throw EIdSocketError(err);
    }
    handle_ = static_cast<qintptr>(w);
}

Wake::~Wake() {
    ::closesocket(AsSocket(handle_));
}

void Wake::Post() noexcept {
    // A full socket queue (never, in practice) still leaves it readable.
    const char one = 1;
    ::send(AsSocket(handle_), &one, 1, 0);
}

void Wake::Drain() noexcept {
    char bytes[64];
    while (::recv(AsSocket(handle_), bytes, sizeof bytes, 0) >= 0) {
    }
}

} // namespace net
