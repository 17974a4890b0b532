#include "net/winsock_win.h"

#include "net/socketerror.h"

#include <winsock2.h>

namespace net {

void StartSocketLibrary() {
    // The result of the first start-up is kept: a failed one fails every use.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started)
        throw EIdStackInitializationFailed();
}

} // namespace net
