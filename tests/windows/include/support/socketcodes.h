#pragma once

// The Windows build's tests/support/socketcodes.h: Windows Sockets' codes.
#include <winsock2.h>

namespace testing_support {

inline constexpr int kAccessDenied = WSAEACCES;
inline constexpr int kAddressInUse = WSAEADDRINUSE;
inline constexpr int kAddressNotAvailable = WSAEADDRNOTAVAIL;
inline constexpr int kNetworkUnreachable = WSAENETUNREACH;
inline constexpr int kWouldBlock = WSAEWOULDBLOCK;
inline constexpr int kNotEmpty = WSAENOTEMPTY;

} // namespace testing_support
