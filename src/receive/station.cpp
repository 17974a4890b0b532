#include "receive/station.h"

#include "text/timestamp.h"

#include <optional>

namespace receive {

Station::Station(QObject* parent) : QObject(parent) {}

Station::~Station() {
    Close();
}

void Station::Open() {
    for (const int port : Ports) {
        endpoints_.push_back(std::make_unique<net::Endpoint>(queue_));
        net::Endpoint& e = *endpoints_.back();
        if (OnEndpoint)
            OnEndpoint(port, e);
        e.DefaultPort = port;
        e.BufferSize = BufferSize;
        e.ReceiveBufferBytes = ReceiveBufferBytes;
        e.OnUDPRead = [this, port](net::Endpoint& sender, QByteArrayView data,
                                   const net::Binding& binding) {
            if (OnDatagram)
                OnDatagram(port, sender, data, binding);
            else
                Show(port, data, binding);
        };
        e.OnSliceEnd = [this] {
            if (OnSliceEnd)
                OnSliceEnd();
        };
        e.SetBroadcastEnabled(true);
        e.SetActive(true);
    }
}

void Station::Close() {
    for (const auto& e : endpoints_)
        e->SetActive(false);
}

net::Endpoint* Station::EndpointOn(int port) const {
    for (const auto& e : endpoints_) {
        if (e->DefaultPort == port)
            return e.get();
    }
    return nullptr;
}

QByteArray Station::ReceiveBufferNote() const {
    std::vector<const net::Endpoint*> open;
    for (const auto& e : endpoints_)
        open.push_back(e.get());
    return net::ReceiveBufferNote(open);
}

std::uint64_t Station::Oversized() const {
    std::uint64_t n = 0;
    for (const auto& e : endpoints_)
        n += e->Oversized();
    return n;
}

void Station::Show(int port, QByteArrayView data, const net::Binding& binding) {
    const std::optional<QByteArray> text = ShownText(filters, binding.SenderAddress, data);
    if (!text)
        return;
    if (OnShown)
        OnShown(Shown{port, binding.SenderAddress, text::TimeStamp(), TextOfPayload(data), *text});
    // Within a slice its end hands on what the slice showed; a datagram
    // handed in from elsewhere is done now.
    if (!queue_.InSlice() && OnSliceEnd)
        OnSliceEnd();
}

} // namespace receive
