/*
 * Converts between host text and IPv4 addresses in host byte order. ResolveHost settles the
 * loopback name and dotted quads by itself, so only other names reach getaddrinfo, which can block
 * the calling thread. AddressText goes the other way, from the top byte down.
 */
#include "net/resolve.h"

#include "net/socketerror.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace net {

std::optional<std::uint32_t> ParseDottedQuad(const QByteArray& text) {
    std::uint32_t address = 0;
    int parts = 0;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (parts < 4) {
        int digits = 0;
        int value = 0;
        // The cap of four digits keeps value at 9999 or less, so a long run cannot overflow it,
        // yet the check below still sees a fourth digit.
        while (i < n && text[i] >= '0' && text[i] <= '9' && digits < 4) {
            value = value * 10 + (text[i] - '0');
            ++digits;
            ++i;
        }
        if (digits == 0 || digits > 3 || value > 255)
            return std::nullopt;
        address = (address << 8) | static_cast<std::uint32_t>(value);
        ++parts;
        if (parts < 4) {
            if (i >= n || text[i] != '.')
                return std::nullopt;
            ++i;
        }
    }
    if (i != n)
        return std::nullopt;
    return address;
}

std::uint32_t ResolveHost(const QByteArray& host) {
    if (host.compare("LOCALHOST", Qt::CaseInsensitive) == 0)
        return INADDR_LOOPBACK;
    if (auto quad = ParseDottedQuad(host))
        return *quad;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // With one socket type asked for, the resolver does not repeat an address for each type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* answer = nullptr;
    // A name with an embedded NUL cannot be a host name.
    if (host.contains('\0') || getaddrinfo(host.constData(), nullptr, &hints, &answer) != 0 ||
        answer == nullptr) {
        if (answer)
            freeaddrinfo(answer);
        throw EIdSocketError(kHostNotFound);
    }
    std::uint32_t address = 0;
    bool found = false;
    for (addrinfo* a = answer; a; a = a->ai_next) {
        if (a->ai_family == AF_INET && a->ai_addr) {
            address = ntohl(reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr);
            found = true;
            break;
        }
    }
    // address is already a copy, so the list can be freed ahead of the throw below.
    freeaddrinfo(answer);
    if (!found)
        throw EIdSocketError(kHostNotFound);
    return address;
}

QByteArray AddressText(std::uint32_t a) {
    return QByteArray::number(a >> 24) + '.' + QByteArray::number((a >> 16) & 0xFF) + '.' +
           QByteArray::number((a >> 8) & 0xFF) + '.' + QByteArray::number(a & 0xFF);
}

} // namespace net
