// The reader thread and the receive path's other system calls on Windows
// Sockets 2. The reader waits in WSAPoll for the endpoints' sockets and for a
// wake socket (Windows has no eventfd), then takes what a ready socket holds
// with non-blocking receives, up to kBatch at a time; the owning thread is
// woken through a loopback socket pair. Windows has no recvmmsg. From
// Windows 10 version 2004 on, each socket asks for the host's arrival stamps
// (SIO_TIMESTAMPING, received with WSARecvMsg); where they are refused
// (earlier versions, Wine) each datagram is stamped when the reader takes it,
// so the order across the sockets is the order in which the reader reads
// them.
#include "net/reader.h"

#include "net/chunks.h"
#include "net/endpoint.h"
#include "net/receivequeue.h"
#include "net/socketerror.h"
#include "net/winsock_win.h"

#include <windows.h>
#include <winsock2.h>

#include <mswsock.h>

#include <QSocketNotifier>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <system_error>

namespace net {
namespace {

SOCKET AsSocket(qintptr handle) {
    return static_cast<SOCKET>(handle);
}

// Arrival stamps of received datagrams, from Windows 10 version 2004 on
// (mstcpip.h declares these only when built for that version): each
// datagram then carries the performance counter's value at its arrival.
const DWORD kSioTimestamping = _WSAIOW(IOC_VENDOR, 235);
constexpr ULONG kTimestampingRx = 0x1;
constexpr INT kSoTimestamp = 0x300A;
struct TimestampingConfig {
    ULONG Flags;
    USHORT TxTimestampsBuffered;
};

// Asks for arrival stamps on socket s; the receive call that delivers them,
// or null where Windows gives none (before 2004, and under Wine).
LPFN_WSARECVMSG StampedReceive(SOCKET s) {
    TimestampingConfig config{kTimestampingRx, 0};
    DWORD bytes = 0;
    if (::WSAIoctl(s, kSioTimestamping, &config, sizeof config, nullptr, 0, &bytes, nullptr,
                   nullptr) != 0)
        return nullptr;
    GUID id = WSAID_WSARECVMSG;
    LPFN_WSARECVMSG receive = nullptr;
    if (::WSAIoctl(s, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id, &receive, sizeof receive,
                   &bytes, nullptr, nullptr) != 0)
        return nullptr;
    return receive;
}

// The host time of a performance counter value of the past.
std::int64_t HostTimeOfCounter(std::uint64_t ticks) {
    static const std::int64_t frequency = [] {
        LARGE_INTEGER f{};
        ::QueryPerformanceFrequency(&f);
        return std::max<std::int64_t>(1, f.QuadPart);
    }();
    LARGE_INTEGER now{};
    ::QueryPerformanceCounter(&now);
    const std::int64_t host = HostNowNs();
    const std::int64_t ago = now.QuadPart - static_cast<std::int64_t>(ticks);
    if (ago <= 0)
        return host;
    return host - (ago / frequency) * 1'000'000'000 - (ago % frequency) * 1'000'000'000 / frequency;
}

} // namespace

// ---- The reader ----

// The wake of the reader out of its wait: a UDP socket on loopback connected
// to itself, so a byte it sends makes it readable; non-blocking, so that the
// reader empties it without waiting.
qintptr Reader::MakeWake() {
    StartSocketLibrary();
    const SOCKET w = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (w == INVALID_SOCKET)
        throw EIdSocketError(WSAGetLastError());
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof self;
    u_long nonBlocking = 1;
    if (::bind(w, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0 ||
        ::getsockname(w, reinterpret_cast<sockaddr*>(&self), &len) != 0 ||
        ::connect(w, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0 ||
        ::ioctlsocket(w, FIONBIO, &nonBlocking) != 0) {
        const int err = WSAGetLastError();
        ::closesocket(w);
        throw EIdSocketError(err);
    }
    return static_cast<qintptr>(w);
}

void Reader::PostWake(qintptr wake) {
    const char one = 1;
    ::send(AsSocket(wake), &one, 1, 0);
}

void Reader::CloseWake(qintptr wake) {
    ::closesocket(AsSocket(wake));
}

void Reader::Run() {
    constexpr int kBatch = Endpoint::kBatch;
    // One socket as the thread reads it: the chunks its datagrams are copied
    // into, and whether it most likely holds more.
    struct Member {
        Member(Source* src, SOCKET s, std::size_t sz)
            : source(src), socket(s), size(sz), chunks(sz) {
            batch.reserve(kBatch);
        }
        Source* source;
        SOCKET socket;
        std::size_t size;
        Chunks chunks;
        std::vector<Placed> batch;
        bool again = false; // its last receive filled the batch
        // Where Windows stamps arrivals: the receive that gives the stamps.
        LPFN_WSARECVMSG stamped = nullptr;
    };
    std::vector<std::unique_ptr<Member>> members;
    std::vector<WSAPOLLFD> fds;
    // One byte more than the largest datagram delivered: a datagram that
    // fills it is longer and is dropped (Windows reports a longer one still
    // as WSAEMSGSIZE, which drops it too).
    std::vector<char> buffer;
    std::int64_t wakeBy = 0; // steady time by which the owning thread is owed a wake
    for (;;) {
        if (changed_.exchange(false) || fds.empty()) {
            for (const Change& c : TakeChanges()) {
                if (c.socket >= 0) {
                    members.push_back(
                        std::make_unique<Member>(c.source, AsSocket(c.socket), c.size));
                    members.back()->stamped = StampedReceive(AsSocket(c.socket));
                    buffer.resize(std::max(buffer.size(), c.size + 1));
                    continue;
                }
                members.erase(std::remove_if(members.begin(), members.end(),
                                             [&](const std::unique_ptr<Member>& m) {
                                                 return !c.source || m->source == c.source;
                                             }),
                              members.end());
            }
            fds.clear();
            for (const auto& m : members)
                fds.push_back({m->socket, POLLRDNORM, 0});
            fds.push_back({AsSocket(wake_), POLLRDNORM, 0});
            Applied();
            if (members.empty())
                return;
        }
        // Readiness, not an event that a receive re-arms: nothing that came
        // meanwhile is missed. An idle thread looks once a second whether its
        // spare chunks can go.
        const bool again = std::any_of(members.begin(), members.end(),
                                       [](const std::unique_ptr<Member>& m) { return m->again; });
        const int timeoutMs =
            again    ? 0
            : wakeBy ? static_cast<int>((std::max<std::int64_t>(0, wakeBy - SteadyNs()) + 999'999) /
                                        1'000'000)
                     : 1000;
        const int ready = ::WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), timeoutMs);
        if (ready < 0)
            continue;
        if (fds.back().revents & POLLRDNORM) {
            char bytes[64];
            while (::recv(AsSocket(wake_), bytes, sizeof bytes, 0) >= 0) {
            }
        }
        if (changed_.load())
            continue;
        if (ready == 0 && !again && !wakeBy) {
            // A second without a datagram: nothing to keep spares for.
            for (const auto& m : members) {
                queue_.TakeGiven(m->source, m->chunks.Given());
                m->chunks.Trim();
            }
            continue;
        }
        for (std::size_t i = 0; i < members.size(); ++i) {
            Member& m = *members[i];
            if (!m.again && !(fds[i].revents & (POLLRDNORM | POLLERR | POLLHUP)))
                continue;
            if (!queue_.BeginReceive(m.source, changed_))
                break;
            const std::int64_t begun = HostNowNs();
            bool emptied = false;
            int got = 0;
            // Bounded also where receives keep failing: the wait comes next.
            for (int tries = 0; got < kBatch && tries < 2 * kBatch; ++tries) {
                sockaddr_in from{};
                int fromLength = sizeof from;
                std::int64_t stamp = 0;
                int n = 0;
                if (m.stamped) {
                    char control[WSA_CMSG_SPACE(sizeof(UINT64))] = {};
                    WSABUF data{static_cast<ULONG>(m.size + 1), buffer.data()};
                    WSAMSG message{};
                    message.name = reinterpret_cast<LPSOCKADDR>(&from);
                    message.namelen = fromLength;
                    message.lpBuffers = &data;
                    message.dwBufferCount = 1;
                    message.Control = {sizeof control, control};
                    DWORD length = 0;
                    n = m.stamped(m.socket, &message, &length, nullptr, nullptr) == 0
                            ? static_cast<int>(length)
                            : -1;
                    for (WSACMSGHDR* c = WSA_CMSG_FIRSTHDR(&message); n >= 0 && c;
                         c = WSA_CMSG_NXTHDR(&message, c)) {
                        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == kSoTimestamp) {
                            UINT64 ticks = 0;
                            std::memcpy(&ticks, WSA_CMSG_DATA(c), sizeof ticks);
                            stamp = HostTimeOfCounter(ticks);
                        }
                    }
                } else {
                    n = ::recvfrom(m.socket, buffer.data(), static_cast<int>(m.size + 1), 0,
                                   reinterpret_cast<sockaddr*>(&from), &fromLength);
                }
                if (n < 0) {
                    const int err = WSAGetLastError();
                    if (err == WSAEMSGSIZE || err == WSAECONNRESET || err == WSAENETRESET)
                        continue; // that datagram is gone; the next may follow
                    emptied = err == WSAEWOULDBLOCK;
                    break;
                }
                ++got;
                if (static_cast<std::size_t>(n) > m.size)
                    continue; // longer than the endpoint delivers: dropped unseen
                Placed p{nullptr, {}};
                // Without a stamp of the host's: the time it was taken.
                p.received.stamp = stamp ? stamp : HostNowNs();
                p.received.address = ntohl(from.sin_addr.s_addr);
                p.received.port = ntohs(from.sin_port);
                const QByteArrayView data(buffer.data(), n);
                p.received.size = static_cast<std::uint32_t>(n);
                p.chunk = m.chunks.Place(data, p.received.offset);
                m.batch.push_back(p);
            }
            std::int64_t due = 0;
            queue_.Append(m.source, m.batch,
                          emptied ? begun : std::numeric_limits<std::int64_t>::min(),
                          m.chunks.Given(), &due);
            if (due)
                wakeBy = due;
            m.chunks.Keep(ReceiveQueue::kSpareChunks);
            m.again = got == kBatch;
        }
        // A wake owed from an earlier append may be due by now.
        if (wakeBy && SteadyNs() >= wakeBy)
            wakeBy = queue_.WakeDue();
    }
}

std::int64_t PeekStamp(qintptr socket) {
    // The socket is non-blocking (Open makes it so). A one-byte peek of a
    // longer datagram fails with WSAEMSGSIZE and leaves it queued: either way
    // something waits, of unknown age, as Windows gives no stamps.
    char first = 0;
    const int n = ::recv(AsSocket(socket), &first, 1, MSG_PEEK);
    if (n >= 0 || WSAGetLastError() == WSAEMSGSIZE)
        return 0;
    return -1;
}

// A loopback UDP socket pair: Post sends a byte from one to the other, whose
// readability the owning thread's socket notifier watches (Windows has no
// eventfd; a posted event can be held back inside a modal dialog's loop).
OwnerWake::OwnerWake(QObject* owner, std::function<void()> run) : run_(std::move(run)) {
    StartSocketLibrary();
    const SOCKET receiver = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    const SOCKET sender = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    fd_ = static_cast<qintptr>(receiver);
    sender_ = static_cast<qintptr>(sender);
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof self;
    u_long nonBlocking = 1;
    if (receiver == INVALID_SOCKET || sender == INVALID_SOCKET ||
        ::bind(receiver, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0 ||
        ::getsockname(receiver, reinterpret_cast<sockaddr*>(&self), &len) != 0 ||
        ::connect(sender, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0 ||
        ::ioctlsocket(receiver, FIONBIO, &nonBlocking) != 0 ||
        ::ioctlsocket(sender, FIONBIO, &nonBlocking) != 0) {
        const int err = WSAGetLastError();
        if (receiver != INVALID_SOCKET)
            ::closesocket(receiver);
        if (sender != INVALID_SOCKET)
            ::closesocket(sender);
        throw std::system_error(err, std::system_category(), "wake socket pair");
    }
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, owner);
    notifier_->setObjectName(QStringLiteral("receive queue wake"));
    QObject::connect(notifier_, &QSocketNotifier::activated, owner, [this] {
        char bytes[64];
        while (::recv(AsSocket(fd_), bytes, sizeof bytes, 0) >= 0) {
        }
        run_();
    });
}

OwnerWake::~OwnerWake() {
    delete notifier_;
    ::closesocket(AsSocket(fd_));
    ::closesocket(AsSocket(sender_));
}

void OwnerWake::Post() {
    // A full socket queue (never, in practice) still leaves the receiver readable.
    const char one = 1;
    ::send(AsSocket(sender_), &one, 1, 0);
}

} // namespace net
