#include "app/localaddresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>

namespace app {
namespace {

bool IsLoopback(std::uint32_t a) {
    return (a >> 24) == 127;
}

} // namespace

AddressSource SystemAddressSource() {
    AddressSource s;
    s.hostName = []() -> std::optional<QByteArray> {
        char name[256] = {};
        if (gethostname(name, sizeof name - 1) != 0)
            return std::nullopt;
        return QByteArray(name);
    };
    s.resolve = [](const QByteArray& name) -> std::optional<std::vector<std::uint32_t>> {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* answer = nullptr;
        if (getaddrinfo(name.constData(), nullptr, &hints, &answer) != 0)
            return std::nullopt;
        std::vector<std::uint32_t> out;
        for (addrinfo* a = answer; a; a = a->ai_next) {
            if (a->ai_family != AF_INET || !a->ai_addr)
                continue;
            const auto v = ntohl(reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr);
            // getaddrinfo repeats an address per socket type; the list names each once.
            if (std::find(out.begin(), out.end(), v) == out.end())
                out.push_back(v);
        }
        freeaddrinfo(answer);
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
            if (!IsLoopback(v))
                out.push_back(v);
        }
        freeifaddrs(list);
        return out;
    };
    return s;
}

std::optional<std::vector<std::uint32_t>> OwnAddresses(const AddressSource& source) {
    const auto name = source.hostName();
    if (!name)
        return std::nullopt;
    auto resolved = source.resolve(*name);
    if (!resolved)
        return std::nullopt;
    const bool onlyLoopback =
        !resolved->empty() && std::all_of(resolved->begin(), resolved->end(), IsLoopback);
    if (onlyLoopback && source.interfaces) {
        auto own = source.interfaces();
        if (!own.empty())
            return own;
    }
    return resolved;
}

} // namespace app
