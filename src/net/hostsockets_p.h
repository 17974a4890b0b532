#pragma once

// The host's socket headers, and the few names in which the platforms differ
// only in spelling, so that the calls that read the same on every platform
// (getaddrinfo, getsockname, the wait over several sockets) are written once above the
// seam.
#include <cstddef>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#endif

namespace net::host {

#ifdef _WIN32
using Handle = SOCKET;
using NameLength = int;
using PollEntry = WSAPOLLFD;
// What a wait asks for, and what answers it for a socket (data, or an error
// to take).
inline constexpr short kReadable = POLLRDNORM;
inline constexpr short kReady = POLLRDNORM | POLLERR | POLLHUP;
inline int Poll(PollEntry* entries, std::size_t count, int timeoutMs) {
    // Readiness, not an event that a receive re-arms: nothing that came
    // meanwhile is missed.
    return ::WSAPoll(entries, static_cast<ULONG>(count), timeoutMs);
}
#else
using Handle = int;
using NameLength = socklen_t;
using PollEntry = pollfd;
inline constexpr short kReadable = POLLIN;
inline constexpr short kReady = POLLIN | POLLERR;
inline int Poll(PollEntry* entries, std::size_t count, int timeoutMs) {
    // poll, not ppoll: with _FORTIFY_SOURCE glibc 2.36's ppoll takes a 32-bit
    // timespec in a 32-bit build with 64-bit time_t.
    return ::poll(entries, count, timeoutMs);
}
#endif

} // namespace net::host
