#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// The receive and send path's system calls, one class each, behind which the
// platforms differ (udpsocket_posix.cpp, udpsocket_win.cpp; udpsocket.cpp
// for what reads the same on both): everything above is written once. A failure is raised as the
// endpoint's exceptions (socketerror.h) with Windows Sockets' codes on every platform, so that an
// operator reads the same "Socket Error # 10051" on Linux as on Windows.
namespace net {

// An IPv4 UDP socket that owns its handle: moved, never copied, and closed
// by its destructor, so no path can leave a port bound behind a failure.
//
//   net::UdpSocket s = net::UdpSocket::Open(); // or throws
//   s.Bind(port);                              // or throws
//   s.SetBroadcast(true);
//   s.SendTo(0x7F000001, port, "x");
class UdpSocket {
public:
    UdpSocket() = default; // no socket
    ~UdpSocket() { Close(); }
    UdpSocket(UdpSocket&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
    UdpSocket& operator=(UdpSocket&& other) noexcept {
        if (this != &other) {
            Close();
            handle_ = other.handle_;
            other.handle_ = -1;
        }
        return *this;
    }
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // A new socket, not yet bound; raises EIdInvalidSocket when none can be made.
    static UdpSocket Open();
    // Binds port on every interface, without address reuse (a port that
    // another socket holds cannot be bound: EIdCouldNotBindSocket; any other
    // failure is EIdSocketError), and asks the host for arrival stamps.
    // Receives never wait.
    void Bind(int port);

    bool IsOpen() const { return handle_ != -1; }
    qintptr Handle() const { return handle_; } // a file descriptor, or a Windows SOCKET
    // Ends sending, then closes; nothing when closed.
    void Close() noexcept;

    // The local address (host order) and port after the bind; false where
    // the host does not say.
    bool LocalName(std::uint32_t& address, int& port) const;

    void SetBroadcast(bool on);
    // Asks for a receive buffer of bytes; what the host granted in the same
    // terms, or 0 where unknown or refused.
    int SetReceiveBuffer(int bytes);
    // One datagram of exactly text's bytes. Raises EIdPackageSizeTooBig,
    // EIdSocketError or EIdNotAllBytesSent.
    void SendTo(std::uint32_t address, int port, QByteArrayView text);

    // The arrival stamp of the oldest datagram waiting, or -1 when none
    // waits; the datagram stays. One whose stamp cannot be read counts as
    // older than any (0).
    std::int64_t PeekStamp() const;

private:
    explicit UdpSocket(qintptr handle) : handle_(handle) {}
    qintptr handle_ = -1;
};

// Up to kCount datagrams taken from a socket in one go, each with its
// sender and the host's arrival stamp (the time it was taken where the host
// gives none). The buffers stay between receives.
class ReceiveBatch {
public:
    static constexpr int kCount = 64;
    // size: the largest datagram delivered; a longer one is taken and dropped.
    explicit ReceiveBatch(std::size_t size);
    ~ReceiveBatch();
    ReceiveBatch(const ReceiveBatch&) = delete;
    ReceiveBatch& operator=(const ReceiveBatch&) = delete;

    // Takes what the socket holds, up to kCount, without waiting: how many
    // were taken (0 on a failure, which loses what it would have taken).
    // emptied: the socket is known to hold no more.
    int Receive(const UdpSocket& socket, bool& emptied);
    // Datagram k of the last Receive.
    bool Fits(int k) const; // not longer than size
    QByteArrayView Payload(int k) const;
    std::uint32_t Address(int k) const; // sender, host order
    std::uint16_t Port(int k) const;
    std::int64_t Stamp(int k) const; // host time, ns

private:
    struct Native; // the platform's message headers
    std::size_t size_;
    std::size_t stride_;
    std::vector<char> buffers_;
    std::unique_ptr<Native> native_;
};

// A wake that any thread posts and one thread waits for with its sockets:
// an eventfd, or on Windows a loopback UDP socket connected to itself.
class Wake {
public:
    Wake(); // raises EIdSocketError when it cannot be made
    ~Wake();
    Wake(const Wake&) = delete;
    Wake& operator=(const Wake&) = delete;
    void Post() noexcept;
    // Takes every post so far: the handle is no longer readable.
    void Drain() noexcept;
    qintptr Handle() const { return handle_; } // readable once posted

private:
    qintptr handle_ = -1;
};

// A wait of one thread for its sockets and its wake, at most timeoutMs.
//
//   net::ReadyWait w;
//   w.Watch({&a, &b}, wake);
//   if (w.Wait(1000) > 0 && w.Ready(0)) ... // a is readable
class ReadyWait {
public:
    ReadyWait();
    ~ReadyWait();
    ReadyWait(const ReadyWait&) = delete;
    ReadyWait& operator=(const ReadyWait&) = delete;
    void Watch(const std::vector<const UdpSocket*>& sockets, const Wake& wake);
    // The number of handles ready, 0 when the time ran out, -1 when the wait
    // was interrupted.
    int Wait(int timeoutMs);
    bool Ready(std::size_t socket) const; // readable, or an error waits
    bool WakeReady() const;

private:
    struct Native;
    std::unique_ptr<Native> native_;
};

// The host's error code of the last failed socket call, as Windows Sockets
// numbers it (errno mapped on POSIX hosts; a code without a counterpart stays
// as it is).
int LastSocketError();

// Starts the host's socket library once per process (Windows Sockets;
// nothing elsewhere), before the first socket or name lookup; it stays
// started. Raises EIdStackInitializationFailed where it cannot. Thread-safe.
void StartSocketLibrary();

} // namespace net
