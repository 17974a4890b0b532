// The endpoint's socket calls on POSIX systems: open and bind, the receive
// buffer and broadcast options, sendto; its reading is the reader's
// (reader_posix.cpp).
#include "net/endpoint.h"

#include "net/reader.h"
#include "net/receivequeue.h"
#include "net/resolve.h"
#include "net/socketerror.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace net {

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
    ApplyReceiveBuffer();
    StartReader(fd);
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

void Endpoint::ApplyReceiveBuffer() {
    receiveBufferGranted_ = 0;
    const Binding& b = bindings_.front();
    if (ReceiveBufferBytes <= 0)
        return;
    // Linux grants up to net.core.rmem_max and reports twice what it granted
    // (the other half is its bookkeeping). A refusal leaves the default.
    const int fd = static_cast<int>(b.Handle);
    const int asked = ReceiveBufferBytes;
    int granted = 0;
    socklen_t len = sizeof granted;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &asked, sizeof asked) == 0 &&
        ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &len) == 0)
        receiveBufferGranted_ = granted / 2;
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
