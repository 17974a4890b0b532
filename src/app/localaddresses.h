#pragma once

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace app {

// Where the machine's own IPv4 addresses come from; tests replace the parts.
struct AddressSource {
    // The host name, nothing when it cannot be read.
    std::function<std::optional<QByteArray>()> hostName;
    // The IPv4 addresses of a name in the resolver's order, nothing when it
    // does not resolve.
    std::function<std::optional<std::vector<std::uint32_t>>(const QByteArray&)> resolve;
    // IPv4 addresses of the interfaces that are up and not loopback.
    std::function<std::vector<std::uint32_t>()> interfaces;
};

AddressSource SystemAddressSource();

// The machine's own addresses (host byte order): the host name's IPv4
// addresses, or, when those are all loopback (Debian names the host 127.0.1.1),
// the addresses of its interfaces, if it has any. Nothing when the host name
// cannot be read or does not resolve.
std::optional<std::vector<std::uint32_t>> OwnAddresses(const AddressSource& source);

} // namespace app
