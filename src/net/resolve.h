#pragma once

#include <QByteArray>

#include <cstdint>
#include <optional>

namespace net {

// A strict dotted-quad IPv4 text: four decimal parts of one to three digits,
// each 0 to 255. Returns the address in host byte order.
// Example: "192.168.1.7" gives 0xC0A80107; "1.2.3", " 1.2.3.4" and "1.2.3.256" give nothing.
std::optional<std::uint32_t> ParseDottedQuad(const QByteArray& text);

// Resolves a destination: "LOCALHOST" in any case gives 127.0.0.1, a dotted
// quad is used unchanged, anything else (the empty text included) goes to the
// resolver and its first IPv4 answer is used. Raises EIdSocketError with
// kHostNotFound when the resolver has no IPv4 answer. Host byte order.
std::uint32_t ResolveHost(const QByteArray& host);

// The host's resolver: the first IPv4
// address of a host name, host byte order; nothing when it has none. The empty
// name has none (Windows' own resolver would give the machine's addresses).
std::optional<std::uint32_t> LookUpName(const QByteArray& name);

// Dotted-decimal text of an address in host byte order: 0x7F000001 gives "127.0.0.1".
QByteArray AddressText(std::uint32_t address);

} // namespace net
