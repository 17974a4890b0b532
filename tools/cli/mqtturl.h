#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cli {

struct BrokerAddress {
    bool tls = false;
    std::string host; // without brackets for IPv6
    int port = 1883;
};

// mqtt://HOST[:PORT] (1883) or mqtts://HOST[:PORT] (8883); an IPv6 address
// in brackets, one final '/' allowed. Nothing else: no user, path or query.
// Example: "mqtts://[::1]:9000" gives {true, "::1", 9000}; "http://x" nothing.
std::optional<BrokerAddress> ParseBrokerUrl(std::string_view url);

} // namespace cli
