#pragma once

// Small helpers for tests that exchange datagrams with the program: a plain
// UDP socket (optionally made inside another network namespace) and a bounded
// wait that keeps the Qt event loop running.
#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <ctime>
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
    // Binds to bindAddress:port (0: any free port). With netnsPath the socket
    // is made inside that network namespace.
    explicit UdpSocket(const char* bindAddress = "127.0.0.1", int port = 0,
                       const char* netnsPath = nullptr, bool reuse = false) {
        int back = -1;
        if (netnsPath) {
            back = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
            const int target = ::open(netnsPath, O_RDONLY | O_CLOEXEC);
            if (target >= 0) {
                ::setns(target, CLONE_NEWNET);
                ::close(target);
            }
        }
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (back >= 0) {
            ::setns(back, CLONE_NEWNET);
            ::close(back);
        }
        const int on = 1;
        if (reuse)
            ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        ::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, bindAddress, &a.sin_addr);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~UdpSocket() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    bool bound() const { return bound_; }
    int port() const { return port_; }
    int fd() const { return fd_; }

    bool SendTo(const char* address, int port, const QByteArray& data) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, address, &to.sin_addr);
        return ::sendto(fd_, data.constData(), static_cast<size_t>(data.size()), 0,
                        reinterpret_cast<sockaddr*>(&to), sizeof to) == data.size();
    }

    // Waits up to timeoutMs for one datagram, serving the Qt event loop
    // meanwhile (the program under test runs on this thread).
    std::optional<Received> Receive(int timeoutMs = 3000) const {
        QElapsedTimer t;
        t.start();
        do {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs > 0 ? 5 : 0) > 0) {
                char buf[70000];
                sockaddr_in from{};
                socklen_t len = sizeof from;
                const ssize_t n =
                    ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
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
    int fd_ = -1;
    int port_ = 0;
    bool bound_ = false;
};

// Waits until the host stamps datagrams when they arrive, not when they are
// read. Linux switches arrival stamps on for the whole host lazily, from a
// work queue, once the first socket asks for them, so the first datagrams
// after that may carry the time they were read. A probe sends itself a
// datagram, lets it wait 2 ms, and looks at its stamp; bounded to about 1 s.
inline bool WaitForArrivalStamps() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const int on = 1;
    // Nanoseconds, or microseconds where those are refused (qemu-user), as
    // the endpoints ask for them.
    if (::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMP, &on, sizeof on);
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof self;
    bool stamped = false;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof self) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &len) == 0) {
        for (int attempt = 0; attempt < 300 && !stamped; ++attempt) {
            timespec sent{};
            ::sendto(fd, "p", 1, 0, reinterpret_cast<sockaddr*>(&self), sizeof self);
            ::clock_gettime(CLOCK_REALTIME, &sent);
            ::usleep(2000);
            char byte = 0;
            iovec io{&byte, 1};
            // Two stamps' room: glibc's 64-bit copy of a 32-bit kernel stamp.
            alignas(cmsghdr) char control[2 * CMSG_SPACE(sizeof(timespec))] = {};
            msghdr m{};
            m.msg_iov = &io;
            m.msg_iovlen = 1;
            m.msg_control = control;
            m.msg_controllen = sizeof control;
            if (::recvmsg(fd, &m, MSG_DONTWAIT) < 0)
                continue;
            const std::int64_t sentNs =
                static_cast<std::int64_t>(sent.tv_sec) * 1'000'000'000 + sent.tv_nsec;
            bool any = false;
            for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
                std::int64_t atNs = 0;
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                    timespec at{};
                    std::memcpy(&at, CMSG_DATA(c), sizeof at);
                    atNs = static_cast<std::int64_t>(at.tv_sec) * 1'000'000'000 + at.tv_nsec;
                } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMP) {
                    timeval at{};
                    std::memcpy(&at, CMSG_DATA(c), sizeof at);
                    atNs = static_cast<std::int64_t>(at.tv_sec) * 1'000'000'000 +
                           static_cast<std::int64_t>(at.tv_usec) * 1000;
                } else {
                    continue;
                }
                any = true;
                // Stamped no later than just after the send: on arrival.
                stamped = atNs <= sentNs;
            }
            if (!any)
                break; // this host gives no stamps: nothing to wait for
        }
    }
    ::close(fd);
    return stamped;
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
