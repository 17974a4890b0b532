// What the socket classes write the same way on every platform: the local
// name, and the wait over a thread's sockets and its wake.
#include "net/udpsocket.h"
#include "net/hostsockets_p.h"

#include <vector>

namespace net {

// Reads a socket's local name and polls a thread's sockets together with its wake. Watch stores
// the handles, Wait fills in their result flags, and Ready and WakeReady read those, so they are
// called in that order. Entries hold handle numbers only, so a socket reopened later needs another
// Watch.
bool UdpSocket::LocalName(std::uint32_t& address, int& port) const {
    sockaddr_in local{};
    host::NameLength len = sizeof local;
    if (::getsockname(static_cast<host::Handle>(handle_), reinterpret_cast<sockaddr*>(&local),
                      &len) != 0)
        return false;
    address = ntohl(local.sin_addr.s_addr);
    port = ntohs(local.sin_port);
    return true;
}

struct ReadyWait::Native {
    std::vector<host::PollEntry> entries;
};

ReadyWait::ReadyWait() : native_(std::make_unique<Native>()) {}
// Defined here because unique_ptr needs the complete Native to delete it.
ReadyWait::~ReadyWait() = default;

void ReadyWait::Watch(const std::vector<const UdpSocket*>& sockets, const Wake& wake) {
    native_->entries.clear();
    for (const UdpSocket* s : sockets)
        native_->entries.push_back({static_cast<host::Handle>(s->Handle()), host::kReadable, 0});
    // Added last, so socket i keeps index i and back() is the wake: with two sockets, entry 2.
    native_->entries.push_back({static_cast<host::Handle>(wake.Handle()), host::kReadable, 0});
}

int ReadyWait::Wait(int timeoutMs) {
    return host::Poll(native_->entries.data(), native_->entries.size(), timeoutMs);
}

bool ReadyWait::Ready(std::size_t socket) const {
    return native_->entries[socket].revents & host::kReady;
}

bool ReadyWait::WakeReady() const {
    return native_->entries.back().revents & host::kReadable;
}

} // namespace net
