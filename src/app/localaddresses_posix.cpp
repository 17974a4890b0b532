// The machine's own addresses from the POSIX resolver and interface list.
#include "app/localaddresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace app {

AddressSource SystemAddressSource() {
    AddressSource s;
    s.hostName = []() -> std::optional<QByteArray> {
        char name[256] = {};
        if (gethostname(name, sizeof name - 1) != 0)
            return std::nullopt;
        return QByteArray(name);
    };
    s.resolve = [](const QByteArray& name) -> std::optional<std::vector<std::uint32_t>> {
#if defined(__GLIBC__)
        // The host entry's own order (the hosts file's lines, the name
        // server's answer): getaddrinfo would sort it by RFC 6724 first.
        hostent entry{};
        hostent* result = nullptr;
        int error = 0;
        std::vector<char> buffer(4096);
        while (gethostbyname_r(name.constData(), &entry, buffer.data(), buffer.size(), &result,
                               &error) == ERANGE &&
               buffer.size() < (1u << 20))
            buffer.resize(buffer.size() * 2);
#else
        // Only the user-interface thread resolves the host name.
        const hostent* result = gethostbyname(name.constData());
#endif
        if (!result || result->h_addrtype != AF_INET || result->h_length != 4)
            return std::nullopt;
        std::vector<std::uint32_t> out;
        for (char** a = result->h_addr_list; *a; ++a) {
            in_addr address;
            std::memcpy(&address, *a, sizeof address);
            out.push_back(ntohl(address.s_addr));
        }
        return out;
    };
    s.interfaces = []() {
        std::vector<std::uint32_t> out;
        ifaddrs* list = nullptr;
        if (getifaddrs(&list) != 0)
            return out;
        for (ifaddrs* i = list; i; i = i->ifa_next) {
            if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET)
                continue;
            if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK))
                continue;
            const auto v = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
            if ((v >> 24) != 127) // 127.0.0.0/8: loopback
                out.push_back(v);
        }
        freeifaddrs(list);
        return out;
    };
    return s;
}

} // namespace app
