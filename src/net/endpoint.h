#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QSocketNotifier>

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace net {

// One socket of an endpoint, and the sender of the datagram being delivered.
struct Binding {
    int Handle = -1;
    bool HandleAllocated = false;
    QByteArray IP;            // local address read back after the bind ("0.0.0.0")
    int Port = 0;             // local port
    QByteArray SenderAddress; // dotted decimal, set for each delivery
    int SenderPort = 0;
};

// An IPv4 UDP socket bound to one port on all interfaces, watched by the Qt
// event loop of the thread that owns it. Each datagram is received and handed
// to OnUDPRead right there, one at a time and in arrival order, so handlers
// never overlap and need no lock. Deliveries also run inside nested event loops
// (a modal dialog). The socket sends too, so what it sends carries its port as
// source port.
//
//   net::Endpoint e;
//   e.DefaultPort = 16520;
//   e.OnUDPRead = [](net::Endpoint&, QByteArrayView data, const net::Binding& b) { ... };
//   e.SetBroadcastEnabled(true);
//   e.SetActive(true); // binds, or throws EIdCouldNotBindSocket
class Endpoint : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Endpoint)

public:
    using UDPReadEvent =
        std::function<void(Endpoint& sender, QByteArrayView data, const Binding& binding)>;

    explicit Endpoint(QObject* owner = nullptr);
    ~Endpoint() override;

    // Settings; plain values while the endpoint is closed.
    int DefaultPort = 0;
    int BufferSize = 8192; // the largest payload delivered; longer ones are dropped
    UDPReadEvent OnUDPRead;

    bool BroadcastEnabled() const { return broadcastEnabled_; }
    void SetBroadcastEnabled(bool on); // applied to the socket at once while open

    bool Active() const { return active_; }
    void SetActive(bool on); // open (bind) or close; the same value does nothing

    // Sends text as one datagram of exactly its bytes. Opens a closed endpoint
    // first. Raises EIdSocketError, EIdPackageSizeTooBig or EIdNotAllBytesSent.
    void SendText(const QByteArray& host, int port, QByteArrayView text);
    // The same to 255.255.255.255.
    void BroadcastText(QByteArrayView text, int port);

    const std::vector<Binding>& Bindings() const { return bindings_; }

    // Most datagrams taken per readiness notice, so that timers, input and the
    // other endpoints are served during a flood.
    static constexpr int kDatagramsPerRound = 256;

private:
    void Open();
    void Close();
    void ReadPending();
    void Deliver(QByteArrayView data, const sockaddr_in& from);
    void ApplyBroadcast(bool on);
    void SendTo(std::uint32_t address, int port, QByteArrayView text);

    std::vector<Binding> bindings_;
    bool broadcastEnabled_ = false;
    bool active_ = false;
    bool delivering_ = false;
    QSocketNotifier* notifier_ = nullptr; // a child, while open
    static constexpr int kBatch = 32;
    std::vector<char> batch_; // kBatch receive buffers of BufferSize bytes
    std::uint32_t lastSender_ = 0;
    QByteArray lastSenderText_;
};

} // namespace net
