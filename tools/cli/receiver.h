#pragma once

#include "net/endpoint.h"
#include "receive/pipeline.h"

#include <QByteArray>
#include <QByteArrayView>

#include <functional>
#include <memory>
#include <vector>

// The window's receive path without the window: its endpoints on the UECS
// ports, bound as the window binds them, and its filters.
namespace cli {

class Receiver {
public:
    // For each datagram that passes the filters: the port that received it,
    // the sender's address, the text as received (up to the first NUL) and
    // the text as the window shows it (line breaks removed).
    using ShownEvent = std::function<void(int port, const QByteArray& address, QByteArrayView text,
                                          const QByteArray& shown)>;

    Receiver(std::vector<int> ports, receive::Filters filters, ShownEvent onShown,
             std::function<void()> onSliceEnd);

    // Binds the ports in the order given, each completely before the next;
    // throws the endpoint's failure (a held port: EIdCouldNotBindSocket).
    void Open();
    void Close();
    // The open endpoint on port, or nullptr.
    net::Endpoint* EndpointOn(int port);

private:
    std::vector<int> ports_;
    receive::Filters filters_;
    ShownEvent onShown_;
    std::function<void()> onSliceEnd_;
    std::vector<std::unique_ptr<net::Endpoint>> endpoints_;
};

} // namespace cli
