#pragma once

// The Windows build's tests/support/udp.h (its include folder comes first):
// the same helpers on Winsock. A socket in another network namespace cannot
// be made from a Windows program, so tests that need one are not built for
// Windows.
#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

namespace testing_support {

struct Received {
    QByteArray data;
    std::string address;
    int port = 0;
};

class UdpSocket {
public:
    // Binds to bindAddress:port (0: any free port). netnsPath must be null.
    explicit UdpSocket(const char* bindAddress = "127.0.0.1", int port = 0,
                       const char* netnsPath = nullptr, bool reuse = false) {
        WSADATA data;
        started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
        if (netnsPath)
            return;
        s_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        const BOOL on = TRUE;
        if (reuse)
            ::setsockopt(s_, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on),
                         sizeof on);
        ::setsockopt(s_, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<u_short>(port));
        ::inet_pton(AF_INET, bindAddress, &a.sin_addr);
        bound_ = ::bind(s_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        // Non-blocking, as the endpoints' sockets are: the queue may peek
        // into it.
        u_long nonBlocking = 1;
        ::ioctlsocket(s_, FIONBIO, &nonBlocking);
        int len = sizeof a;
        ::getsockname(s_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~UdpSocket() {
        if (s_ != INVALID_SOCKET)
            ::closesocket(s_);
        if (started_)
            WSACleanup();
    }
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    bool bound() const { return bound_; }
    int port() const { return port_; }
    SOCKET fd() const { return s_; }

    bool SendTo(const char* address, int port, const QByteArray& data) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<u_short>(port));
        ::inet_pton(AF_INET, address, &to.sin_addr);
        return ::sendto(s_, data.constData(), static_cast<int>(data.size()), 0,
                        reinterpret_cast<sockaddr*>(&to), sizeof to) == data.size();
    }

    // Waits up to timeoutMs for one datagram, serving the Qt event loop
    // meanwhile (the program under test runs on this thread).
    std::optional<Received> Receive(int timeoutMs = 3000) const {
        QElapsedTimer t;
        t.start();
        do {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            WSAPOLLFD p{s_, POLLRDNORM, 0};
            if (::WSAPoll(&p, 1, timeoutMs > 0 ? 5 : 0) > 0) {
                static char buf[70000];
                sockaddr_in from{};
                int len = sizeof from;
                const int n =
                    ::recvfrom(s_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
                if (n >= 0) {
                    char text[INET_ADDRSTRLEN] = {};
                    ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
                    return Received{QByteArray(buf, n), text, ntohs(from.sin_port)};
                }
            }
        } while (t.elapsed() < timeoutMs);
        return std::nullopt;
    }

private:
    bool started_ = false;
    SOCKET s_ = INVALID_SOCKET;
    int port_ = 0;
    bool bound_ = false;
};

// Windows gives the program no arrival stamps (see the README): there is
// nothing to wait for.
inline bool WaitForArrivalStamps() {
    return false;
}

// Runs the event loop until done() holds or timeoutMs passes; returns done().
inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

// Runs the event loop for a while (to show that nothing more arrives).
inline void PumpFor(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

} // namespace testing_support
