// The endpoint on Windows Sockets 2. The reader waits in WSAPoll for its
// socket and for a wake socket that a close writes to (Windows has no
// eventfd), then takes what the socket holds with non-blocking receives, up
// to kBatch at a time; the owning thread is woken through a loopback socket
// pair. Windows has no recvmmsg and
// gives no arrival stamps under Wine (and none without SIO_TIMESTAMPING, Windows 10 2004 and
// later): each datagram is stamped when its reader takes it, so the order across the three sockets
// is the order in which the readers read.
#include "net/endpoint.h"

#include "net/chunks.h"
#include "net/receivequeue.h"
#include "net/resolve.h"
#include "net/socketerror.h"
#include "net/winsock_win.h"

#include <mswsock.h>
#include <windows.h>
#include <winsock2.h>

#include <QSocketNotifier>

#include <cstring>
#include <limits>
#include <pthread.h>
#include <system_error>
#include <thread>

namespace net {
namespace {

SOCKET AsSocket(qintptr handle) {
    return static_cast<SOCKET>(handle);
}

void CloseSocket(Binding& b) {
    if (b.HandleAllocated)
        ::closesocket(AsSocket(b.Handle));
    b.HandleAllocated = false;
    b.Handle = -1;
}

// The wake of a reader out of its wait, for a close: a UDP socket on
// loopback connected to itself, so a byte it sends makes it readable.
SOCKET MakeReaderWake() {
    const SOCKET w = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (w == INVALID_SOCKET)
        throw EIdSocketError(WSAGetLastError());
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof self;
    if (::bind(w, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0 ||
        ::getsockname(w, reinterpret_cast<sockaddr*>(&self), &len) != 0 ||
        ::connect(w, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0) {
        const int err = WSAGetLastError();
        ::closesocket(w);
        throw EIdSocketError(err);
    }
    return w;
}

// The reader thread: waits for the socket (or the wake of a close),
// receives until the socket is empty or kBatch datagrams are taken, and
// appends them to the queue. It stops taking while the queue is full, and
// touches nothing of the endpoint but the socket.
void ReadLoop(ReceiveQueue& queue, Source* source, SOCKET s, SOCKET wake, std::size_t size,
              const std::atomic<bool>& stop) {
    constexpr int kBatch = Endpoint::kBatch;
    // One byte more than the largest datagram delivered: a datagram that
    // fills it is longer and is dropped (Windows reports a longer one still
    // as WSAEMSGSIZE, which drops it too).
    std::vector<char> buffer(size + 1);
    Chunks chunks(size);
    std::vector<Placed> batch;
    batch.reserve(kBatch);
    // After a receive that filled the batch the socket most likely holds
    // more: the next receive follows without a wait.
    bool again = false;
    while (!stop.load()) {
        if (!again) {
            // Readiness, not an event that a receive re-arms: nothing that
            // came meanwhile is missed. The wait slice bounds how long a lost
            // wake could keep a close waiting.
            WSAPOLLFD fds[2] = {{s, POLLRDNORM, 0}, {wake, POLLRDNORM, 0}};
            const int ready = ::WSAPoll(fds, 2, 1000);
            if (stop.load())
                break;
            if (ready == 0) {
                // A second without a datagram: nothing to keep spares for.
                queue.TakeGiven(source, chunks.Given());
                chunks.Trim();
                continue;
            }
            if (ready < 0 || !(fds[0].revents & (POLLRDNORM | POLLERR | POLLHUP)))
                continue;
        }
        if (!queue.BeginReceive(source, stop))
            break;
        const std::int64_t begun = HostNowNs();
        bool emptied = false;
        int got = 0;
        // Bounded also where receives keep failing: the wait comes next.
        for (int tries = 0; got < kBatch && tries < 2 * kBatch; ++tries) {
            sockaddr_in from{};
            int fromLength = sizeof from;
            const int n = ::recvfrom(s, buffer.data(), static_cast<int>(buffer.size()), 0,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (n < 0) {
                const int err = WSAGetLastError();
                if (err == WSAEMSGSIZE || err == WSAECONNRESET || err == WSAENETRESET)
                    continue; // that datagram is gone; the next may follow
                emptied = err == WSAEWOULDBLOCK;
                break;
            }
            ++got;
            if (static_cast<std::size_t>(n) > size)
                continue; // longer than the endpoint delivers: dropped unseen
            Placed p{nullptr, {}};
            // No arrival stamps: the time it was taken.
            p.received.stamp = HostNowNs();
            p.received.address = ntohl(from.sin_addr.s_addr);
            p.received.port = ntohs(from.sin_port);
            const QByteArrayView data(buffer.data(), n);
            p.received.size = static_cast<std::uint32_t>(n);
            p.chunk = chunks.Place(data, p.received.offset);
            batch.push_back(p);
        }
        queue.Append(source, batch, emptied ? begun : std::numeric_limits<std::int64_t>::min(),
                     chunks.Given());
        chunks.Keep(ReceiveQueue::kSpareChunks);
        again = got == kBatch;
    }
}

} // namespace

std::int64_t PeekStamp(qintptr socket) {
    // The socket is non-blocking (Open makes it so). A one-byte peek of a
    // longer datagram fails with WSAEMSGSIZE and leaves it queued: either way
    // something waits, of unknown age, as Windows gives no stamps.
    char first = 0;
    const int n = ::recv(AsSocket(socket), &first, 1, MSG_PEEK);
    if (n >= 0 || WSAGetLastError() == WSAEMSGSIZE)
        return 0;
    return -1;
}

// A loopback UDP socket pair: Post sends a byte from one to the other, whose
// readability the owning thread's socket notifier watches (Windows has no
// eventfd; a posted event can be held back inside a modal dialog's loop).
OwnerWake::OwnerWake(QObject* owner, std::function<void()> run) : run_(std::move(run)) {
    StartSocketLibrary();
    const SOCKET receiver = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    const SOCKET sender = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    fd_ = static_cast<qintptr>(receiver);
    sender_ = static_cast<qintptr>(sender);
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof self;
    u_long nonBlocking = 1;
    if (receiver == INVALID_SOCKET || sender == INVALID_SOCKET ||
        ::bind(receiver, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0 ||
        ::getsockname(receiver, reinterpret_cast<sockaddr*>(&self), &len) != 0 ||
        ::connect(sender, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0 ||
        ::ioctlsocket(receiver, FIONBIO, &nonBlocking) != 0 ||
        ::ioctlsocket(sender, FIONBIO, &nonBlocking) != 0) {
        const int err = WSAGetLastError();
        if (receiver != INVALID_SOCKET)
            ::closesocket(receiver);
        if (sender != INVALID_SOCKET)
            ::closesocket(sender);
        throw std::system_error(err, std::system_category(), "wake socket pair");
    }
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, owner);
    notifier_->setObjectName(QStringLiteral("receive queue wake"));
    QObject::connect(notifier_, &QSocketNotifier::activated, owner, [this] {
        char bytes[64];
        while (::recv(AsSocket(fd_), bytes, sizeof bytes, 0) >= 0) {
        }
        run_();
    });
}

OwnerWake::~OwnerWake() {
    delete notifier_;
    ::closesocket(AsSocket(fd_));
    ::closesocket(AsSocket(sender_));
}

void OwnerWake::Post() {
    // A full socket queue (never, in practice) still leaves the receiver readable.
    const char one = 1;
    ::send(AsSocket(sender_), &one, 1, 0);
}

Endpoint::~Endpoint() {
    Close();
    for (Binding& b : bindings_)
        CloseSocket(b);
}

void Endpoint::Open() {
    StartSocketLibrary();
    if (bindings_.empty()) {
        Binding b;
        b.Port = DefaultPort;
        bindings_.push_back(b);
    }
    Binding& b = bindings_.front();
    CloseSocket(b);
    const SOCKET s = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0,
                                WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET)
        throw EIdInvalidSocket();
    b.Handle = static_cast<qintptr>(s);
    b.HandleAllocated = true;

    // Exclusive use of the port, and no option before the bind that would
    // share it: a port that another socket holds cannot be bound (Windows
    // would otherwise let a socket with SO_REUSEADDR take it over).
    const BOOL exclusive = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                 sizeof exclusive);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(static_cast<u_short>(b.Port));
    if (::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        const int err = WSAGetLastError();
        if (err == WSAEADDRINUSE)
            throw EIdCouldNotBindSocket();
        throw EIdSocketError(err);
    }
    int len = sizeof local;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&local), &len) == 0) {
        b.IP = AddressText(ntohl(local.sin_addr.s_addr));
        b.Port = ntohs(local.sin_port);
    }
    // Non-blocking from the start: the owning thread's peek (PeekStamp) must
    // never wait, also before the reader has set up its wait.
    u_long nonBlocking = 1;
    ::ioctlsocket(s, FIONBIO, &nonBlocking);
    // Without this, an ICMP port-unreachable for something sent makes a
    // later receive fail with WSAECONNRESET.
    BOOL report = FALSE;
    DWORD bytes = 0;
    WSAIoctl(s, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &bytes, nullptr, nullptr);

    const SOCKET wake = MakeReaderWake();
    wake_ = static_cast<qintptr>(wake);
    source_ = queue_->Attach(this, b.Handle);
    stop_ = false;
    reader_ =
        std::thread(ReadLoop, std::ref(*queue_), source_, s, wake,
                    static_cast<std::size_t>(BufferSize > 0 ? BufferSize : 1), std::cref(stop_));
    const QByteArray name = "udp-" + QByteArray::number(b.Port);
    ::pthread_setname_np(reader_.native_handle(), name.constData());
    active_ = true;
    ApplyBroadcast(broadcastEnabled_);
}

void Endpoint::StopReader() {
    // The wake socket is in the reader's wait, so a waiting reader wakes at
    // once; one waiting for room in the queue is woken by the queue.
    stop_ = true;
    const char one = 1;
    ::send(AsSocket(wake_), &one, 1, 0);
    queue_->WakeReaders();
    reader_.join();
    ::closesocket(AsSocket(wake_));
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
        if (b.HandleAllocated)
            ::shutdown(AsSocket(b.Handle), SD_SEND);
        CloseSocket(b);
    }
    queue_->Detach(source_);
    source_ = nullptr;
}

void Endpoint::ApplyBroadcast(bool on) {
    const BOOL value = on ? TRUE : FALSE;
    for (Binding& b : bindings_) {
        if (b.HandleAllocated &&
            ::setsockopt(AsSocket(b.Handle), SOL_SOCKET, SO_BROADCAST,
                         reinterpret_cast<const char*>(&value), sizeof value) != 0)
            throw EIdSocketError(WSAGetLastError());
    }
}

void Endpoint::SendTo(std::uint32_t address, int port, QByteArrayView text) {
    if (!active_)
        Open();
    const Binding& b = bindings_.front();
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(address);
    to.sin_port = htons(static_cast<u_short>(port));
    const int n = ::sendto(AsSocket(b.Handle), text.data(), static_cast<int>(text.size()), 0,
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

} // namespace net
