#pragma once

#include "net/endpoint.h"
#include "net/receivequeue.h"
#include "receive/pipeline.h"
#include "uecs/ports.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace receive {

// A datagram that passed the filters, as its users take it: the window's two
// memo lines and log record, tolvane-cli's line.
struct Shown {
    int port;                 // that received it
    const QByteArray& sender; // dotted decimal
    QByteArray stamp;         // the time stamp, ending in a tab
    QByteArrayView received;  // the payload up to its first NUL
    const QByteArray& text;   // as shown: received without its line breaks
    // The memo's header line ("<stamp>\tFrom:<sender>\tPort:<port>").
    QByteArray Header() const { return HeaderLine(stamp, sender, port); }
};

// The receive station of the window and of tolvane-cli: the endpoints on
// the UECS ports on one queue, the filters, and the hand-over of each shown
// datagram and of the end of each slice of them.
//
//   receive::Station station;
//   station.OnShown = [](const receive::Shown& s) { ... };
//   station.OnSliceEnd = [] { ... }; // write what the slice showed
//   station.Open();                  // the three UECS ports in order, or throws
//   station.filters.onlyCcm = true; ...
class Station : public QObject {
public:
    // Called for every datagram an endpoint delivers, before any filter;
    // without it the station shows each one (Show). The window counts and
    // applies its stop switches here.
    using DatagramEvent = std::function<void(int port, net::Endpoint& endpoint, QByteArrayView data,
                                             const net::Binding& binding)>;

    explicit Station(QObject* parent = nullptr);
    ~Station() override;
    Q_DISABLE_COPY_MOVE(Station)

    // Settings, before Open.
    std::vector<int> Ports{std::begin(uecs::kPorts), std::end(uecs::kPorts)};
    int BufferSize = 8192; // the largest payload delivered
    int ReceiveBufferBytes = net::Endpoint::kReceiveBufferBytes;
    // Told of each endpoint the moment it is made, before it is set up and
    // opened (the window keeps its references so).
    std::function<void(int port, net::Endpoint& endpoint)> OnEndpoint;
    DatagramEvent OnDatagram;
    std::function<void(const Shown& shown)> OnShown;
    // After each slice of deliveries that showed anything, and after a Show
    // called outside a slice.
    std::function<void()> OnSliceEnd;

    // The four filters, kept current by their owner; read for each datagram.
    Filters filters;

    // Once: makes and opens an endpoint for each port in order, each completely
    // before the next, broadcast permitted. A failure is raised as the
    // endpoint raised it: the endpoint that failed stays, closed, and the
    // ports after it get none.
    void Open();
    // Closes the endpoints in the order they were opened.
    void Close();
    // The endpoint made for port, or nullptr.
    net::Endpoint* EndpointOn(int port) const;
    // One line for the operator where the host granted less receive buffer
    // than asked, or empty.
    QByteArray ReceiveBufferNote() const;

    // Datagrams longer than BufferSize that the endpoints dropped, together.
    std::uint64_t Oversized() const;

    // The filters and the hand-over of one datagram that port received.
    void Show(int port, QByteArrayView data, const net::Binding& binding);

    net::ReceiveQueue& Queue() { return queue_; }

private:
    net::ReceiveQueue queue_; // outlives the endpoints
    std::vector<std::unique_ptr<net::Endpoint>> endpoints_;
};

} // namespace receive
