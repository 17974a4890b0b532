#pragma once

#include "text/error.h"

// The endpoint's failures, with the messages operators know from the UECS tools
// of the target machines.
namespace net {

// Socket errors carry Windows Sockets' number of the error on every host (on
// POSIX hosts the socket calls map errno to it: LastSocketError); resolver
// failures carry kHostNotFound. The message is "Socket Error # <code>\r\n<text>".
// Beside it, the host's own number where the host has one (errno on POSIX
// hosts, 0 otherwise), for a console program that words errors as its host
// does (strerror).
class EIdSocketError : public text::Exception {
public:
    explicit EIdSocketError(int code, int hostError = 0);
    int LastError() const noexcept { return code_; }
    int HostError() const noexcept { return hostError_; }

private:
    int code_;
    int hostError_;
};

class EIdCouldNotBindSocket : public text::Exception {
public:
    EIdCouldNotBindSocket()
        : Exception("Could not bind socket. Address and port are already in use.") {}
};

class EIdInvalidSocket : public text::Exception {
public:
    EIdInvalidSocket() : Exception("Cannot allocate socket.") {}
};

// Windows only: the socket library would not start.
class EIdStackInitializationFailed : public text::Exception {
public:
    EIdStackInitializationFailed() : Exception("Winsock Initialization Error.") {}
};

class EIdPackageSizeTooBig : public text::Exception {
public:
    EIdPackageSizeTooBig() : Exception("Package Size Too Big.") {}
};

class EIdNotAllBytesSent : public text::Exception {
public:
    EIdNotAllBytesSent() : Exception("Not all bytes sent.") {}
};

// Code of a name the resolver cannot find (Windows Sockets' WSAHOST_NOT_FOUND;
// there is no errno for it).
inline constexpr int kHostNotFound = 11001;

// The text for a Windows Sockets error number (or kHostNotFound), "" for a
// code without one. Example: 10048 (WSAEADDRINUSE) gives "Address already in use.".
const char* SocketErrorText(int code) noexcept;

// "Socket Error # 10051\r\nNetwork is unreachable." for 10051 (WSAENETUNREACH).
QByteArray SocketErrorMessage(int code);

} // namespace net
