#pragma once

// The endpoints' receive buffer setting (net::Endpoint::ReceiveBufferBytes:
// the SO_RCVBUF asked for when the socket opens, 0 for the host's default),
// reached through templates so that the benchmark also builds against an
// endpoint that has no such setting: there HasReceiveBufferSetting is false
// and SetReceiveBuffer does nothing.
#include <optional>
#include <sys/socket.h>

namespace bench {

template <class E>
concept ReceiveBufferSettable = requires(E& e) {
    e.ReceiveBufferBytes = 0;
};

template <class E> constexpr bool HasReceiveBufferSetting() {
    return ReceiveBufferSettable<E>;
}

// The setting, or nothing where the endpoint has none.
template <class E> std::optional<int> ReceiveBuffer(const E& e) {
    if constexpr (ReceiveBufferSettable<E>)
        return static_cast<int>(e.ReceiveBufferBytes);
    else
        return std::nullopt;
}

// Sets it where there is one; whether there was.
template <class E> bool SetReceiveBuffer(E& e, int bytes) {
    if constexpr (ReceiveBufferSettable<E>) {
        e.ReceiveBufferBytes = bytes;
        return true;
    } else {
        (void)e;
        (void)bytes;
        return false;
    }
}

// The receive buffer the host gives a socket (SO_RCVBUF read back; the host
// reports twice what was asked for, its bookkeeping included), -1 if unknown.
inline int SocketReceiveBuffer(int fd) {
    int bytes = 0;
    socklen_t size = sizeof bytes;
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, &size) != 0)
        return -1;
    return bytes;
}

} // namespace bench
