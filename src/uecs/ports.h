#pragma once

#include <cstdint>

// The three UDP ports of a UECS network. Plain C++ (no Qt), so that the
// simulated node, which has no Qt, shares them too.
namespace uecs {

inline constexpr std::uint16_t kDataPort = 16520;    // CCM data
inline constexpr std::uint16_t kRequestPort = 16521; // requests (SEARCH) and their replies
inline constexpr std::uint16_t kScanPort = 16529;    // node and CCM scans and their replies

// The order in which the program opens them.
inline constexpr std::uint16_t kPorts[] = {kDataPort, kRequestPort, kScanPort};

} // namespace uecs
