// Host names through Windows' resolver.
#include "net/resolve.h"

#include "net/winsock_win.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace net {

std::optional<std::uint32_t> LookUpName(const QByteArray& name) {
    // Windows resolves the empty name to the machine's own addresses; as on
    // other hosts it names no host.
    if (name.isEmpty())
        return std::nullopt;
    StartSocketLibrary();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* answer = nullptr;
    if (getaddrinfo(name.constData(), nullptr, &hints, &answer) != 0 || answer == nullptr) {
        if (answer)
            freeaddrinfo(answer);
        return std::nullopt;
    }
    std::optional<std::uint32_t> address;
    for (addrinfo* a = answer; a; a = a->ai_next) {
        if (a->ai_family == AF_INET && a->ai_addr) {
            address = ntohl(reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr);
            break;
        }
    }
    freeaddrinfo(answer);
    return address;
}

} // namespace net
