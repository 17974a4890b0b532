/*
 * Splits a broker URL by hand into TLS flag, host and port, working on a view that shrinks from
 * both ends: first the scheme, then one final slash, then the host and port. The defaults are set
 * before the port is looked at, so a URL without one keeps 1883 or 8883.
 */
#include "mqtturl.h"

#include <charconv>

namespace cli {
namespace {

std::optional<int> PortOf(std::string_view text) {
    int port = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    // The whole text must be used up: "80x" stops at the x and is refused, and a number too large
    // for int comes back in ec.
    if (ec != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

} // namespace

std::optional<BrokerAddress> ParseBrokerUrl(std::string_view url) {
    BrokerAddress a;
    if (url.starts_with("mqtt://")) {
        url.remove_prefix(7);
    } else if (url.starts_with("mqtts://")) {
        url.remove_prefix(8);
        a.tls = true;
        a.port = 8883;
    } else {
        return std::nullopt;
    }
    if (url.ends_with('/'))
        url.remove_suffix(1);
    std::string_view port;
    if (url.starts_with('[')) {
        const std::size_t close = url.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        // For "[::1]:9000" close is 4, so the host is the three characters "::1" and the rest is
        // ":9000".
        a.host = std::string(url.substr(1, close - 1));
        const std::string_view rest = url.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return std::nullopt;
            port = rest.substr(1);
            if (port.empty())
                return std::nullopt;
        }
    } else {
        const std::size_t colon = url.find(':');
        a.host = std::string(url.substr(0, colon));
        if (colon != std::string_view::npos) {
            port = url.substr(colon + 1);
            if (port.empty())
                return std::nullopt;
        }
    }
    // A bare "::1" splits at its first colon, leaves an empty host and is refused here.
    if (a.host.empty() || a.host.find_first_of("/@?#[] ") != std::string::npos)
        return std::nullopt;
    if (!port.empty()) {
        const auto p = PortOf(port);
        if (!p)
            return std::nullopt;
        a.port = *p;
    }
    return a;
}

} // namespace cli
