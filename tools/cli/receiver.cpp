/*
 * Opens one UDP endpoint per port and passes each datagram that the filters let through to the
 * callback given at construction. The endpoints' handlers capture this object, so it has to stay
 * at one address while they are open.
 */
#include "receiver.h"

#include <cstdio>

namespace cli {

Receiver::Receiver(std::vector<int> ports, receive::Filters filters, ShownEvent onShown,
                   std::function<void()> onSliceEnd)
    : ports_(std::move(ports)), filters_(std::move(filters)), onShown_(std::move(onShown)),
      onSliceEnd_(std::move(onSliceEnd)) {}

void Receiver::Open() {
    for (const int port : ports_) {
        auto e = std::make_unique<net::Endpoint>();
        e->DefaultPort = port;
        e->OnUDPRead = [this, port](net::Endpoint&, QByteArrayView data,
                                    const net::Binding& binding) {
            // No value means the filters dropped the datagram; an empty text still counts as
            // shown.
            const std::optional<QByteArray> shown =
                receive::ShownText(filters_, binding.SenderAddress, data);
            if (shown)
                onShown_(port, binding.SenderAddress, receive::TextOfPayload(data), *shown);
        };
        e->OnSliceEnd = onSliceEnd_;
        e->SetBroadcastEnabled(true);
        e->SetActive(true);
        // Stored only once active: if SetActive throws, this endpoint is destroyed on the way out,
        // while those opened before it stay in endpoints_ until Close.
        endpoints_.push_back(std::move(e));
    }
    std::vector<const net::Endpoint*> open;
    for (const auto& e : endpoints_)
        open.push_back(e.get());
    const QByteArray note = net::ReceiveBufferNote(open);
    if (!note.isEmpty())
        std::fprintf(stderr, "tolvane-cli: %s\n", note.constData());
}

void Receiver::Close() {
    for (auto& e : endpoints_)
        e->SetActive(false);
    endpoints_.clear();
}

net::Endpoint* Receiver::EndpointOn(int port) {
    for (auto& e : endpoints_) {
        if (e->DefaultPort == port)
            return e.get();
    }
    return nullptr;
}

} // namespace cli
