// The texts of socket errors on POSIX hosts: errno values.
#include "net/socketerror.h"

#include <cerrno>

namespace net {

// Turns an error number of the host into its fixed English text through one switch, keeping no
// state and allocating nothing. The results are string literals, so a caller may keep the pointer
// and never frees it. Cases use the errno names because the values behind them differ between
// systems.
const char* SocketErrorText(int code) noexcept {
    // Each errno maps to the text of its Windows Sockets counterpart.
    switch (code) {
    case EINTR: return "Interrupted system call.";
    case EBADF: return "Bad file number.";
    // Both refusals share one text, as WindowsCode joins them in 10013.
    case EACCES:
    case EPERM: return "Access denied.";
    case EFAULT: return "Bad address.";
    case EINVAL: return "Invalid argument.";
    // EMFILE is the process's limit, ENFILE the whole system's; the text does not tell them apart.
    case EMFILE:
    case ENFILE: return "Too many open files.";
    // EAGAIN has the same value on Linux, so a case of its own would be a duplicate and not
    // compile.
    case EWOULDBLOCK: return "Operation would block. ";
    case EINPROGRESS: return "Operation now in progress.";
    case EALREADY: return "Operation already in progress.";
    case ENOTSOCK: return "Socket operation on non-socket.";
    case EDESTADDRREQ: return "Destination address required.";
    case EMSGSIZE: return "Message too long.";
    case EPROTOTYPE: return "Protocol wrong type for socket.";
    case ENOPROTOOPT: return "Bad protocol option.";
    case EPROTONOSUPPORT: return "Protocol not supported.";
    case ESOCKTNOSUPPORT: return "Socket type not supported.";
    case EOPNOTSUPP: return "Operation not supported on socket.";
    case EPFNOSUPPORT: return "Protocol family not supported.";
    case EAFNOSUPPORT: return "Address family not supported by protocol family.";
    case EADDRINUSE: return "Address already in use.";
    case EADDRNOTAVAIL: return "Cannot assign requested address.";
    case ENETDOWN: return "Network is down.";
    case ENETUNREACH: return "Network is unreachable.";
    case ENETRESET: return "Net dropped connection or reset.";
    case ECONNABORTED: return "Software caused connection abort.";
    case ECONNRESET: return "Connection reset by peer.";
    case ENOBUFS: return "No buffer space available.";
    case EISCONN: return "Socket is already connected.";
    case ENOTCONN: return "Socket is not connected.";
    case ESHUTDOWN: return "Cannot send or receive after socket is closed.";
    case ETOOMANYREFS: return "Too many references, cannot splice.";
    case ETIMEDOUT: return "Connection timed out.";
    case ECONNREFUSED: return "Connection refused.";
    case ELOOP: return "Too many levels of symbolic links.";
    case ENAMETOOLONG: return "File name too long.";
    case EHOSTDOWN: return "Host is down.";
    case EHOSTUNREACH: return "No route to host.";
    case ENOTEMPTY: return "Directory not empty";
    // Not an errno: 11001 lies far above Linux's errno values, so it collides with no case above.
    case kHostNotFound: return "Host not found.";
    // An unknown number gives an empty string, not null.
    default: return "";
    }
}

} // namespace net
