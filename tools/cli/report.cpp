/*
 * Writes the program's messages to standard error and holds steps the commands share: resolving a
 * target, turning options into filters, opening a station and reporting its counts. ResolveTarget
 * and OpenStation print the reason themselves before they return nullopt or false, so a caller
 * only has to stop.
 */
#include "commands.h"

#include "net/resolve.h"
#include "net/socketerror.h"
#include "receive/station.h"
#include "text/errortext.h"

#include <QByteArray>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <exception>
#include <netdb.h>

namespace cli {

void ReportError(QByteArrayView message) {
    QByteArray text = text::ErrorText(message.toByteArray());
    text.replace("\r\n", "\n");
    std::fprintf(stderr, "tolvane-cli: %s\n", text.constData());
    std::fflush(stderr);
}

// The length goes to printf because a view need not end in a NUL.
void Say(QByteArrayView line) {
    std::fprintf(stderr, "tolvane-cli: %.*s\n", static_cast<int>(line.size()), line.data());
    std::fflush(stderr);
}

// Only a socket error is printed with doing in front, as in "port 5000: Address already in use";
// any other exception gives its own text alone.
void ReportFailure(QByteArrayView doing, const std::exception& e) {
    const auto* socket = dynamic_cast<const net::EIdSocketError*>(&e);
    if (!socket) {
        ReportError(e.what());
        return;
    }
    // The host's text where it gave a number, else the window's text of the
    // Windows number, still on one line.
    const QByteArray why = socket->HostError()
                               ? QByteArray(std::strerror(socket->HostError()))
                               : QByteArray(net::SocketErrorText(socket->LastError()));
    Say(doing.toByteArray() + ": " + why);
}

std::optional<QByteArray> ResolveTarget(const QByteArray& host) {
    try {
        return net::AddressText(net::ResolveHost(host));
    } catch (const net::EIdSocketError& e) {
        // Only a name that was not found goes on to the second lookup; other socket errors are
        // reported here.
        if (e.LastError() != net::kHostNotFound) {
            ReportFailure("send to " + host, e);
            return std::nullopt;
        }
    }
    // The resolver is asked once more for its own words on what it found.
    QByteArray why = "Name or service not known";
    // getaddrinfo reads a C string, so a host with a NUL inside would be looked up by the part
    // before it; such a host keeps the default words.
    if (!host.contains('\0')) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* answer = nullptr;
        const int rc = ::getaddrinfo(host.constData(), nullptr, &hints, &answer);
        if (answer)
            ::freeaddrinfo(answer);
        if (rc == EAI_SYSTEM)
            why = std::strerror(errno);
        else if (rc != 0)
            why = ::gai_strerror(rc);
        else
            why = "no IPv4 address";
    }
    Say("send to " + host + ": " + why);
    return std::nullopt;
}

// An option given with an empty text still turns its filter on: the flag follows has_value, not
// the text.
receive::Filters FiltersOf(const ListenOptions& o) {
    receive::Filters f;
    f.onlyAddress = o.onlyIp.has_value();
    f.onlyAddressText = o.onlyIp.value_or(QByteArray());
    f.onlyCcm = o.onlyCcm.has_value();
    f.onlyCcmText = o.onlyCcm.value_or(QByteArray());
    f.ignoreAddress = o.ignoreIp.has_value();
    f.ignoreAddressText = o.ignoreIp.value_or(QByteArray());
    f.ignoreCcm = o.ignoreCcm.has_value();
    f.ignoreCcmText = o.ignoreCcm.value_or(QByteArray());
    return f;
}

bool OpenStation(receive::Station& station) {
    try {
        station.Open();
    } catch (const std::exception& e) {
        // The port whose endpoint stayed closed is the one that failed.
        int failed = 0;
        // This relies on the station keeping its endpoints after the throw; if none is found
        // closed, the message names port 0.
        for (const int port : station.Ports) {
            const net::Endpoint* endpoint = station.EndpointOn(port);
            if (endpoint && !endpoint->Active())
                failed = port;
        }
        ReportFailure("port " + QByteArray::number(failed), e);
        return false;
    }
    // The note is only a notice: the station is open and the result stays true.
    const QByteArray note = station.ReceiveBufferNote();
    if (!note.isEmpty())
        Say(note);
    return true;
}

// Dropped oversized datagrams are reported even without stats, while received and shown appear
// only with it; a caller that passes false can give 0 for both.
void ReportCounts(const receive::Station& station, std::uint64_t received, std::uint64_t shown,
                  bool stats) {
    const std::uint64_t oversized = station.Oversized();
    if (oversized > 0)
        std::fprintf(stderr, "tolvane-cli: %" PRIu64 " datagram%s over %d bytes %s dropped\n",
                     oversized, oversized == 1 ? "" : "s", station.BufferSize,
                     oversized == 1 ? "was" : "were");
    if (stats)
        std::fprintf(
            stderr, "tolvane-cli: %" PRIu64 " received, %" PRIu64 " shown, %" PRIu64 " oversized\n",
            received, shown, oversized);
    std::fflush(stderr);
}

} // namespace cli
