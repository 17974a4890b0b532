#include "net/socketerror.h"

namespace net {

QByteArray SocketErrorMessage(int code) {
    return "Socket Error # " + QByteArray::number(code) + "\r\n" + SocketErrorText(code);
}

EIdSocketError::EIdSocketError(int code) : Exception(SocketErrorMessage(code)), code_(code) {}

} // namespace net
