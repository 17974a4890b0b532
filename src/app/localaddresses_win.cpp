// The machine's own addresses from Windows Sockets 1.1, as the UECS tools of
// the target machines find them: the host name, resolved with gethostbyname,
// whose host entry lists the addresses of the machine's interfaces in the
// resolver's order. Each call starts and releases the socket library itself.
#include "app/localaddresses.h"

#include <winsock2.h>

#include <cstring>

namespace app {
namespace {

// The socket library for the length of one call; Started() false when its
// start-up failed.
class SocketLibrary {
public:
    SocketLibrary() {
        WSADATA data;
        started_ = WSAStartup(MAKEWORD(1, 1), &data) == 0;
    }
    ~SocketLibrary() {
        if (started_)
            WSACleanup();
    }
    SocketLibrary(const SocketLibrary&) = delete;
    SocketLibrary& operator=(const SocketLibrary&) = delete;
    bool Started() const { return started_; }

private:
    bool started_ = false;
};

} // namespace

AddressSource SystemAddressSource() {
    AddressSource s;
    s.hostName = []() -> std::optional<QByteArray> {
        const SocketLibrary library;
        if (!library.Started())
            return std::nullopt;
        char name[256] = {};
        if (gethostname(name, sizeof name - 1) != 0)
            return std::nullopt;
        return QByteArray(name);
    };
    s.resolve = [](const QByteArray& name) -> std::optional<std::vector<std::uint32_t>> {
        const SocketLibrary library;
        if (!library.Started())
            return std::nullopt;
        // Only the user-interface thread resolves the host name, and the
        // entry is copied out before anything else can reuse it.
        const hostent* result = gethostbyname(name.constData());
        if (!result || result->h_addrtype != AF_INET || result->h_length != 4)
            return std::nullopt;
        std::vector<std::uint32_t> out;
        for (char** a = result->h_addr_list; *a; ++a) {
            in_addr address;
            std::memcpy(&address, *a, sizeof address);
            out.push_back(ntohl(address.s_addr));
        }
        return out;
    };
    // No interface list: Windows' resolver already gives the interfaces'
    // addresses for the host's own name (127.0.0.1 only where there are none).
    return s;
}

} // namespace app
