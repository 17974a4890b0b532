#include "net/endpoint.h"

#include "net/resolve.h"
#include "net/socketerror.h"

#include <algorithm>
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

    batch_.resize(static_cast<size_t>(kBatch) *
                  static_cast<size_t>(BufferSize > 0 ? BufferSize : 1));
    notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &Endpoint::ReadPending);
    active_ = true;
    ApplyBroadcast(broadcastEnabled_);
}

void Endpoint::Close() {
    if (!active_)
        return;
    // The notifier may be the one whose signal is running (a close from inside
    // a delivery): it goes once that has returned.
    notifier_->setEnabled(false);
    notifier_->deleteLater();
    notifier_ = nullptr;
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
    const int fd = bindings_.front().Handle;
    const size_t size = static_cast<size_t>(BufferSize > 0 ? BufferSize : 1);
    int taken = 0;
    while (taken < kDatagramsPerRound && active_) {
        // One call takes up to kBatch datagrams, each into a buffer of its own.
        const int want = std::min(kBatch, kDatagramsPerRound - taken);
        mmsghdr msgs[kBatch];
        iovec iov[kBatch];
        sockaddr_in from[kBatch];
        for (int k = 0; k < want; ++k) {
            iov[k] = {batch_.data() + static_cast<size_t>(k) * size, size};
            msgs[k] = {};
            msgs[k].msg_hdr.msg_name = &from[k];
            msgs[k].msg_hdr.msg_namelen = sizeof from[k];
            msgs[k].msg_hdr.msg_iov = &iov[k];
            msgs[k].msg_hdr.msg_iovlen = 1;
        }
        // MSG_TRUNC makes each length the datagram's real one, so a longer
        // datagram is recognised and dropped instead of shown cut short.
        const int got =
            ::recvmmsg(fd, msgs, static_cast<unsigned>(want), MSG_DONTWAIT | MSG_TRUNC, nullptr);
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            ++taken; // a failed receive loses that datagram only
            continue;
        }
        for (int k = 0; k < got && active_; ++k) {
            const size_t length = msgs[k].msg_len;
            if (length > size || (msgs[k].msg_hdr.msg_flags & MSG_TRUNC))
                continue;
            Deliver(QByteArrayView(static_cast<const char*>(iov[k].iov_base),
                                   static_cast<qsizetype>(length)),
                    from[k]);
        }
        taken += got;
        if (got < want)
            return; // the queue is empty
    }
}

void Endpoint::Deliver(QByteArrayView data, const sockaddr_in& from) {
    Binding& b = bindings_.front();
    // Floods come mostly from one sender: its text is made once.
    const std::uint32_t sender = ntohl(from.sin_addr.s_addr);
    if (sender != lastSender_ || lastSenderText_.isEmpty()) {
        lastSender_ = sender;
        lastSenderText_ = AddressText(sender);
    }
    b.SenderAddress = lastSenderText_;
    b.SenderPort = ntohs(from.sin_port);
    if (!OnUDPRead)
        return;
    delivering_ = true;
    try {
        OnUDPRead(*this, data, b);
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
