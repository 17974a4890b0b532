#include "net/endpoint.h"

#include "net/resolve.h"
#include "net/socketerror.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace net {

Endpoint::Endpoint(QObject* owner) : QObject(owner) {}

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

    buffer_.resize(BufferSize > 0 ? BufferSize : 1);
    notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &Endpoint::ReadPending);
    active_ = true;
    ApplyBroadcast(broadcastEnabled_);
}

void Endpoint::Close() {
    if (!active_)
        return;
    notifier_.reset();
    active_ = false;
    for (Binding& b : bindings_) {
        if (b.HandleAllocated) {
            ::shutdown(b.Handle, SHUT_WR);
            ::close(b.Handle);
        }
        b.HandleAllocated = false;
        b.Handle = -1;
    }
}

void Endpoint::ApplyBroadcast(bool on) {
    const int value = on ? -1 : 0;
    for (Binding& b : bindings_) {
        if (b.HandleAllocated &&
            ::setsockopt(b.Handle, SOL_SOCKET, SO_BROADCAST, &value, sizeof value) != 0)
            throw EIdSocketError(errno);
    }
}

void Endpoint::ReadPending() {
    // A handler that runs a nested event loop must not see the next datagram
    // of this endpoint before it has returned; the notifier fires again later.
    if (delivering_ || !active_)
        return;
    Binding& b = bindings_.front();
    const int fd = b.Handle;
    for (int i = 0; i < kDatagramsPerRound && active_; ++i) {
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        // MSG_TRUNC makes the call report the datagram's real length, so a
        // longer datagram is recognised and dropped instead of shown cut short.
        const ssize_t n =
            ::recvfrom(fd, buffer_.data(), static_cast<size_t>(buffer_.size()),
                       MSG_DONTWAIT | MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            continue; // a failed receive loses that datagram only
        }
        if (n > buffer_.size())
            continue;
        b.SenderAddress = AddressText(ntohl(from.sin_addr.s_addr));
        b.SenderPort = ntohs(from.sin_port);
        if (!OnUDPRead)
            continue;
        delivering_ = true;
        try {
            OnUDPRead(*this, QByteArrayView(buffer_.constData(), n), b);
        } catch (...) {
            // A handler's failure costs that datagram only.
        }
        delivering_ = false;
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
