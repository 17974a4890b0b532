#pragma once

// The codes of the socket errors whose texts tests check: Windows Sockets'
// numbers, which the endpoint reports on every platform.
namespace testing_support {

inline constexpr int kAccessDenied = 10013;        // WSAEACCES; EACCES, EPERM
inline constexpr int kAddressInUse = 10048;        // WSAEADDRINUSE
inline constexpr int kAddressNotAvailable = 10049; // WSAEADDRNOTAVAIL
inline constexpr int kNetworkUnreachable = 10051;  // WSAENETUNREACH
inline constexpr int kWouldBlock = 10035;          // WSAEWOULDBLOCK
inline constexpr int kNotEmpty = 10066;            // WSAENOTEMPTY

} // namespace testing_support
