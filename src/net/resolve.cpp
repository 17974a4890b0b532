#include "net/resolve.h"

#include "net/socketerror.h"

namespace net {

std::optional<std::uint32_t> ParseDottedQuad(const QByteArray& text) {
    std::uint32_t address = 0;
    int parts = 0;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (parts < 4) {
        int digits = 0;
        int value = 0;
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

QByteArray AddressText(std::uint32_t a) {
    return QByteArray::number(a >> 24) + '.' + QByteArray::number((a >> 16) & 0xFF) + '.' +
           QByteArray::number((a >> 8) & 0xFF) + '.' + QByteArray::number(a & 0xFF);
}

} // namespace net
