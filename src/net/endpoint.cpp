// What every platform shares of the endpoint; the socket calls, the reader
// thread and the wake-ups are endpoint_posix.cpp's and endpoint_win.cpp's.
#include "net/endpoint.h"

#include "net/reader.h"
#include "net/receivequeue.h"
#include "net/resolve.h"

namespace net {

Endpoint::Endpoint(QObject* owner) : QObject(owner), queue_(ReceiveQueue::OfThisThread()) {}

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

void Endpoint::StartReader(qintptr socket) {
    source_ = queue_->Attach(this, socket);
    try {
        queue_->Readers().Add(source_, socket,
                              static_cast<std::size_t>(BufferSize > 0 ? BufferSize : 1));
    } catch (...) {
        // No reader (its wake could not be made): the socket is not read.
        queue_->Detach(source_);
        source_ = nullptr;
        throw;
    }
}

void Endpoint::StopReader() {
    // The reader wakes at once (its wake is in its wait, and a wait for room
    // in the queue is woken too) and lets go of the socket.
    queue_->Readers().Remove(source_);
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
    delivering_ = true;
    try {
        OnUDPRead(*this, data, b);
    } catch (...) {
        // A handler's failure costs that datagram only.
    }
    delivering_ = false;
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
