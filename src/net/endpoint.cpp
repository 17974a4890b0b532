// The endpoint: its opening, closing and sending over its socket (the
// system calls are UdpSocket's), and its deliveries from the queue.
#include "net/endpoint.h"

#include "net/reader.h"
#include "net/receivequeue_p.h"
#include "net/resolve.h"

namespace net {

Endpoint::Endpoint(ReceiveQueue& queue, QObject* owner) : QObject(owner), queue_(queue) {}

Endpoint::~Endpoint() {
    Close();
}

void Endpoint::Open() {
    if (bindings_.empty()) {
        Binding b;
        b.Port = DefaultPort;
        bindings_.push_back(std::move(b));
    }
    Binding& b = bindings_.front();
    b.Socket.Close();
    b.Socket = UdpSocket::Open();
    // A failed bind leaves the binding holding its unbound socket.
    b.Socket.Bind(b.Port);
    try {
        std::uint32_t address = 0;
        int port = 0;
        if (b.Socket.LocalName(address, port)) {
            b.IP = AddressText(address);
            b.Port = port;
        }
        receiveBufferGranted_ =
            ReceiveBufferBytes > 0 ? b.Socket.SetReceiveBuffer(ReceiveBufferBytes) : 0;
        StartReader();
    } catch (...) {
        // Bound but not open (the reader could not take it, e.g. out of
        // descriptors): the port is let go at once, not held by an endpoint
        // that says it is closed.
        b.Socket.Close();
        throw;
    }
    active_ = true;
    // A refused broadcast permission leaves the endpoint open.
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
    for (Binding& b : bindings_)
        b.Socket.Close();
    queue_.Detach(source_);
    source_ = nullptr;
}

void Endpoint::ApplyBroadcast(bool on) {
    for (Binding& b : bindings_) {
        if (b.Socket.IsOpen())
            b.Socket.SetBroadcast(on);
    }
}

void Endpoint::SendTo(std::uint32_t address, int port, QByteArrayView text) {
    if (!active_)
        Open();
    bindings_.front().Socket.SendTo(address, port, text);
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

void Endpoint::StartReader() {
    const UdpSocket& socket = bindings_.front().Socket;
    source_ = queue_.Attach(this, socket);
    try {
        queue_.Readers().Add(source_, socket,
                             static_cast<std::size_t>(BufferSize > 0 ? BufferSize : 1),
                             &oversized_);
    } catch (...) {
        // No reader (its wake could not be made): the socket is not read.
        queue_.Detach(source_);
        source_ = nullptr;
        throw;
    }
}

void Endpoint::StopReader() {
    // The reader wakes at once (its wake is in its wait, and a wait for room
    // in the queue is woken too) and lets go of the socket.
    queue_.Readers().Remove(source_);
}

void Endpoint::Deliver(const Received& r, QByteArrayView data) {
    Binding& b = bindings_.front();
    // Floods come mostly from one sender: its text is made once.
    if (r.address != lastSender_ || lastSenderText_.isEmpty()) {
        lastSender_ = r.address;
        lastSenderText_ = AddressText(r.address);
    }
    b.SenderAddress = lastSenderText_;
    b.SenderPort = r.port;
    if (!OnUDPRead)
        return;
    try {
        OnUDPRead(*this, data, b);
    } catch (...) {
        // A handler's failure costs that datagram only.
    }
}

void Endpoint::SendText(const QByteArray& host, int port, QByteArrayView text) {
    SendTo(ResolveHost(host), port, text);
}

void Endpoint::BroadcastText(QByteArrayView text, int port) {
    if (!active_)
        Open();
    ApplyBroadcast(true);
    SendTo(0xFFFFFFFF, port, text); // 255.255.255.255
    ApplyBroadcast(broadcastEnabled_);
}

QByteArray ReceiveBufferNote(const std::vector<const Endpoint*>& endpoints) {
    int asked = 0;
    int granted = 0;
    for (const Endpoint* e : endpoints) {
        if (!e || !e->Active() || e->ReceiveBufferBytes <= 0 || e->ReceiveBufferGranted() <= 0 ||
            e->ReceiveBufferGranted() >= e->ReceiveBufferBytes)
            continue;
        if (!asked || e->ReceiveBufferGranted() < granted) {
            asked = e->ReceiveBufferBytes;
            granted = e->ReceiveBufferGranted();
        }
    }
    if (!asked)
        return {};
    return "the host granted a receive buffer of " + QByteArray::number(granted) +
           " bytes of the " + QByteArray::number(asked) + " asked (its limit: net.core.rmem_max)";
}

} // namespace net
