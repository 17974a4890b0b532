#include "app/localaddresses.h"

#include <algorithm>

namespace app {
namespace {

bool IsLoopback(std::uint32_t a) {
    return (a >> 24) == 127;
}

} // namespace

std::optional<std::vector<std::uint32_t>> OwnAddresses(const AddressSource& source) {
    const auto name = source.hostName();
    if (!name)
        return std::nullopt;
    auto resolved = source.resolve(*name);
    if (!resolved)
        return std::nullopt;
    const bool onlyLoopback =
        !resolved->empty() && std::all_of(resolved->begin(), resolved->end(), IsLoopback);
    // Only interfaces may be left unset; the other two functions are called unchecked. If it finds
    // nothing, the loopback addresses are still returned.
    if (onlyLoopback && source.interfaces) {
        auto own = source.interfaces();
        if (!own.empty())
            return own;
    }
    return resolved;
}

} // namespace app
