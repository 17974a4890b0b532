#pragma once

#include "net/udpsocket.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

namespace net {

// One socket of an endpoint, and the sender of the datagram being delivered.
struct Binding {
    UdpSocket Socket;         // closed while there is none
    QByteArray IP;            // local address read back after the bind ("0.0.0.0")
    int Port = 0;             // local port
    QByteArray SenderAddress; // dotted decimal, set for each delivery
    int SenderPort = 0;
    // The socket: a file descriptor, or a Windows SOCKET; -1 without one.
    qintptr Handle() const { return Socket.Handle(); }
    bool HandleAllocated() const { return Socket.IsOpen(); }
};

class ReceiveQueue;
struct Received;
struct Source;

// An IPv4 UDP socket bound to one port on all interfaces. While it is open the
// reader thread of the queue it was given (ReceiveQueue, Reader), which the
// endpoints of one thread share, receives and appends each datagram to it;
// the queue's thread hands each to OnUDPRead, one at a time and in arrival
// order across the endpoints, so handlers never overlap and need no lock.
// Deliveries also run inside nested event loops (a modal dialog). The socket
// sends too, so what it sends carries its port as source port.
//
//   net::ReceiveQueue queue;   // outlives its endpoints
//   net::Endpoint e(queue);
//   e.DefaultPort = port;
//   e.OnUDPRead = [](net::Endpoint&, QByteArrayView data, const net::Binding& b) { ... };
//   e.SetBroadcastEnabled(true);
//   e.SetActive(true); // binds, or throws EIdCouldNotBindSocket
class Endpoint : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Endpoint)

public:
    using UDPReadEvent =
        std::function<void(Endpoint& sender, QByteArrayView data, const Binding& binding)>;

    explicit Endpoint(ReceiveQueue& queue, QObject* owner = nullptr);
    ~Endpoint() override;

    // Settings; plain values while the endpoint is closed.
    int DefaultPort = 0;
    int BufferSize = 8192; // the largest payload delivered; longer ones are dropped
    UDPReadEvent OnUDPRead;
    // Called once after each slice of deliveries in which this endpoint
    // delivered (the window writes the slice's log records then).
    std::function<void()> OnSliceEnd;
    // The receive buffer asked of the host for the socket, in bytes: a few
    // MiB, so that a reader woken late is covered by the host's queue rather
    // than by a reader kept awake. The host grants up to its own limit
    // (net.core.rmem_max on Linux). 0 leaves the host's default.
    static constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;
    int ReceiveBufferBytes = kReceiveBufferBytes;
    // While open: the receive buffer the host granted, in the terms asked
    // (0 where unknown).
    int ReceiveBufferGranted() const { return receiveBufferGranted_; }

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
    // The queue it was given.
    ReceiveQueue& Queue() const { return queue_; }

    // Datagrams longer than BufferSize that the reader dropped since the
    // endpoint was made. Any thread.
    std::uint64_t Oversized() const { return oversized_.load(std::memory_order_relaxed); }

    // Datagrams one receive call of the reader takes at most.
    static constexpr int kBatch = ReceiveBatch::kCount;

private:
    friend class ReceiveQueue;
    void Open();
    void Close();
    // The socket joins the queue and its reader; StopReader returns once the
    // reader no longer touches it.
    void StartReader();
    void StopReader();
    void Deliver(const Received& r, QByteArrayView data);
    void ApplyBroadcast(bool on);
    void SendTo(std::uint32_t address, int port, QByteArrayView text);

    std::vector<Binding> bindings_;
    bool broadcastEnabled_ = false;
    bool active_ = false;
    int receiveBufferGranted_ = 0;
    ReceiveQueue& queue_;
    Source* source_ = nullptr;                // while open
    std::atomic<std::uint64_t> oversized_{0}; // counted by the reader
    std::uint32_t lastSender_ = 0;
    QByteArray lastSenderText_;
};

// One line for the operator where the host granted any of the open endpoints
// less receive buffer than asked, naming what was asked and granted; empty
// otherwise.
// Example: "the host granted a receive buffer of 212992 bytes of the 4194304
// asked (its limit: net.core.rmem_max)".
QByteArray ReceiveBufferNote(const std::vector<const Endpoint*>& endpoints);

} // namespace net
