/*
 * Turns the text of a destination into an IPv4 address in host byte order, and such an address
 * back into text. ResolveHost tries the loopback name first, then a literal address, and asks the
 * host's resolver last, so a dotted quad never costs a lookup. The parser and the lookup report
 * failure as an empty optional; ResolveHost turns that into an exception.
 */
#include "net/resolve.h"

#include "net/hostsockets_p.h"
#include "net/socketerror.h"
#include "net/udpsocket.h"

namespace net {

std::optional<std::uint32_t> ParseDottedQuad(const QByteArray& text) {
    std::uint32_t address = 0;
    int parts = 0;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (parts < 4) {
        int digits = 0;
        int value = 0;
        // Takes up to four digits so that a fourth is seen and refused below; value thus stays at
        // 9999 or less and cannot overflow.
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
    // Anything after the fourth part, as in "1.2.3.4.5" or a trailing space, refuses the whole
    // text.
    if (i != n)
        return std::nullopt;
    return address;
}

std::uint32_t ResolveHost(const QByteArray& host) {
    if (host.compare("LOCALHOST", Qt::CaseInsensitive) == 0)
        return 0x7F000001; // 127.0.0.1
    if (auto quad = ParseDottedQuad(host))
        return *quad;
    // A name with an embedded NUL cannot be a host name.
    if (host.contains('\0'))
        throw EIdSocketError(kHostNotFound);
    if (auto address = LookUpName(host))
        return *address;
    throw EIdSocketError(kHostNotFound);
}

std::optional<std::uint32_t> LookUpName(const QByteArray& name) {
    // Windows resolves the empty name to the machine's own addresses; as on
    // other hosts it names no host.
    if (name.isEmpty())
        return std::nullopt;
    // Winsock must be started before getaddrinfo is called.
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
            // The resolver's address is in network byte order. It is copied out here, before the
            // list is freed.
            address = ntohl(reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr);
            break;
        }
    }
    freeaddrinfo(answer);
    return address;
}

QByteArray AddressText(std::uint32_t a) {
    return QByteArray::number(a >> 24) + '.' + QByteArray::number((a >> 16) & 0xFF) + '.' +
           QByteArray::number((a >> 8) & 0xFF) + '.' + QByteArray::number(a & 0xFF);
}

} // namespace net
