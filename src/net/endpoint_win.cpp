// The endpoint's socket calls on Windows Sockets 2: open and bind, the
// receive buffer and broadcast options, sendto; its reading is the reader's
// (reader_win.cpp).
#include "net/endpoint.h"

#include "net/receivequeue.h"
#include "net/resolve.h"
#include "net/socketerror.h"
#include "net/winsock_win.h"

#include <mswsock.h>
#include <windows.h>
#include <winsock2.h>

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

} // namespace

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
    ApplyReceiveBuffer();

    StartReader(b.Handle);
    active_ = true;
    ApplyBroadcast(broadcastEnabled_);
}

void Endpoint::Close() {
    if (!active_)
        return;
    // The reader never blocks on this thread, so it lets go of the socket
    // promptly; only then is the socket closed, and what it had queued is
    // dropped with the socket's own queue. A datagram being handled right
    // now finishes.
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

void Endpoint::ApplyReceiveBuffer() {
    receiveBufferGranted_ = 0;
    if (ReceiveBufferBytes <= 0)
        return;
    // Windows takes what is asked and reports it back as set.
    const SOCKET s = AsSocket(bindings_.front().Handle);
    const int asked = ReceiveBufferBytes;
    int granted = 0;
    int len = sizeof granted;
    if (::setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&asked),
                     sizeof asked) == 0 &&
        ::getsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&granted), &len) == 0)
        receiveBufferGranted_ = granted;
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
