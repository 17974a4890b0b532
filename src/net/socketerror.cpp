/*
 * Gives socket errors their English text and builds the exception that carries them. The numbers
 * are Winsock's, whatever the host, so a code from another system's errno has to be translated
 * before it comes here. The constructor passes its code through SocketErrorMessage, which adds the
 * text from the table.
 */
#include "net/socketerror.h"

namespace net {

// Returns string literals, so the pointer stays valid for the life of the program and the caller
// frees nothing.
const char* SocketErrorText(int code) noexcept {
    switch (code) {
    case 10004: return "Interrupted system call.";
    case 10009: return "Bad file number.";
    case 10013: return "Access denied.";
    case 10014: return "Bad address.";
    case 10022: return "Invalid argument.";
    case 10024: return "Too many open files.";
    case 10035: return "Operation would block. ";
    case 10036: return "Operation now in progress.";
    case 10037: return "Operation already in progress.";
    case 10038: return "Socket operation on non-socket.";
    case 10039: return "Destination address required.";
    case 10040: return "Message too long.";
    case 10041: return "Protocol wrong type for socket.";
    case 10042: return "Bad protocol option.";
    case 10043: return "Protocol not supported.";
    case 10044: return "Socket type not supported.";
    case 10045: return "Operation not supported on socket.";
    case 10046: return "Protocol family not supported.";
    case 10047: return "Address family not supported by protocol family.";
    case 10048: return "Address already in use.";
    case 10049: return "Cannot assign requested address.";
    case 10050: return "Network is down.";
    case 10051: return "Network is unreachable.";
    case 10052: return "Net dropped connection or reset.";
    case 10053: return "Software caused connection abort.";
    case 10054: return "Connection reset by peer.";
    case 10055: return "No buffer space available.";
    case 10056: return "Socket is already connected.";
    case 10057: return "Socket is not connected.";
    case 10058: return "Cannot send or receive after socket is closed.";
    case 10059: return "Too many references, cannot splice.";
    case 10060: return "Connection timed out.";
    case 10061: return "Connection refused.";
    case 10062: return "Too many levels of symbolic links.";
    case 10063: return "File name too long.";
    case 10064: return "Host is down.";
    case 10065: return "No route to host.";
    case 10066: return "Directory not empty";
    // Shares the switch with the numbers above, so its value must differ from theirs or the switch
    // does not compile.
    case kHostNotFound: return "Host not found.";
    // An unknown code gives an empty text rather than null, which lets SocketErrorMessage append
    // the result unchecked.
    default: return "";
    }
}

// The number comes first, so even an unknown code can be told from the message: 10061 gives
// "Socket Error # 10061", a line break and "Connection refused.", while 5 gives the first line and
// the break alone.
QByteArray SocketErrorMessage(int code) {
    return "Socket Error # " + QByteArray::number(code) + "\r\n" + SocketErrorText(code);
}

// The message is built from code alone; hostError is only stored beside it and does not show in
// the text.
EIdSocketError::EIdSocketError(int code, int hostError)
    : Exception(SocketErrorMessage(code)), code_(code), hostError_(hostError) {}

} // namespace net
