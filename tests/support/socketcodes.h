#pragma once

// The host's codes of the socket errors whose texts tests check: errno values
// here; the Windows build's include folder (tests/windows/include) holds
// Windows Sockets' own.
#include <cerrno>

namespace testing_support {

inline constexpr int kAccessDenied = EACCES;
inline constexpr int kAddressInUse = EADDRINUSE;
inline constexpr int kAddressNotAvailable = EADDRNOTAVAIL;
inline constexpr int kNetworkUnreachable = ENETUNREACH;
inline constexpr int kWouldBlock = EWOULDBLOCK;
inline constexpr int kNotEmpty = ENOTEMPTY;

} // namespace testing_support
