// The texts of socket errors on Windows: the codes are Windows Sockets' own
// (WSAGetLastError), so each has the text the UECS tools give it.
#include "net/socketerror.h"

#include <winsock2.h>

namespace net {

// Looks up the text of a Windows Sockets error number in one switch that keeps no state and
// allocates nothing. The switch names the resolver's code by Windows' own constant while the
// shared header defines kHostNotFound, so this check stops the build should the two ever differ.
// The header can thus give the plain number 11001 without including winsock2.h.
static_assert(kHostNotFound == WSAHOST_NOT_FOUND);

// Each result is a literal with static lifetime: the pointer stays valid and nobody frees it.
const char* SocketErrorText(int code) noexcept {
    switch (code) {
    case WSAEINTR: return "Interrupted system call.";
    case WSAEBADF: return "Bad file number.";
    case WSAEACCES: return "Access denied.";
    case WSAEFAULT: return "Bad address.";
    case WSAEINVAL: return "Invalid argument.";
    case WSAEMFILE: return "Too many open files.";
    // The trailing space is part of the text, as on POSIX hosts.
    case WSAEWOULDBLOCK: return "Operation would block. ";
    case WSAEINPROGRESS: return "Operation now in progress.";
    case WSAEALREADY: return "Operation already in progress.";
    case WSAENOTSOCK: return "Socket operation on non-socket.";
    case WSAEDESTADDRREQ: return "Destination address required.";
    case WSAEMSGSIZE: return "Message too long.";
    case WSAEPROTOTYPE: return "Protocol wrong type for socket.";
    case WSAENOPROTOOPT: return "Bad protocol option.";
    case WSAEPROTONOSUPPORT: return "Protocol not supported.";
    case WSAESOCKTNOSUPPORT: return "Socket type not supported.";
    case WSAEOPNOTSUPP: return "Operation not supported on socket.";
    case WSAEPFNOSUPPORT: return "Protocol family not supported.";
    case WSAEAFNOSUPPORT: return "Address family not supported by protocol family.";
    // The WSA prefix matters: the C runtime's errno.h has its own EADDRINUSE, 100, while Windows
    // Sockets reports 10048.
    case WSAEADDRINUSE: return "Address already in use.";
    case WSAEADDRNOTAVAIL: return "Cannot assign requested address.";
    case WSAENETDOWN: return "Network is down.";
    case WSAENETUNREACH: return "Network is unreachable.";
    case WSAENETRESET: return "Net dropped connection or reset.";
    case WSAECONNABORTED: return "Software caused connection abort.";
    case WSAECONNRESET: return "Connection reset by peer.";
    case WSAENOBUFS: return "No buffer space available.";
    case WSAEISCONN: return "Socket is already connected.";
    case WSAENOTCONN: return "Socket is not connected.";
    case WSAESHUTDOWN: return "Cannot send or receive after socket is closed.";
    case WSAETOOMANYREFS: return "Too many references, cannot splice.";
    case WSAETIMEDOUT: return "Connection timed out.";
    case WSAECONNREFUSED: return "Connection refused.";
    case WSAELOOP: return "Too many levels of symbolic links.";
    case WSAENAMETOOLONG: return "File name too long.";
    case WSAEHOSTDOWN: return "Host is down.";
    case WSAEHOSTUNREACH: return "No route to host.";
    case WSAENOTEMPTY: return "Directory not empty";
    // A second case for kHostNotFound would repeat this value and not compile.
    case WSAHOST_NOT_FOUND: return "Host not found.";
    // Any other code, such as 0, gives an empty string rather than null.
    default: return "";
    }
}

} // namespace net
