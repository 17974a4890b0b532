// Host names through the POSIX resolver.
#include "net/resolve.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace net {

std::optional<std::uint32_t> LookUpName(const QByteArray& name) {
    addrinfo hints{};
    // The result holds 32 bits, so only IPv4 is asked for; naming one socket type keeps the
    // resolver from repeating an address for each type.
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
    // The list belongs to this function once getaddrinfo succeeds; address is a copy, so it
    // outlives it.
    freeaddrinfo(answer);
    return address;
}

} // namespace net
