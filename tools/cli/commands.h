#pragma once

#include "options.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCoreApplication>

#include <cstdint>
#include <exception>
#include <optional>

namespace receive {
class Station;
struct Filters;
} // namespace receive

// The jobs of tolvane-cli; each returns the exit status. They need a
// QCoreApplication and run its event loop.
namespace cli {

int RunListen(const ListenOptions& options);
int RunSend(const SendOptions& options);
int RunScan(const ScanOptions& options);
int RunCheck(const CheckOptions& options);
int RunPublish(const PublishOptions& options);

// A failure on standard error, as the window's error dialog words it: the
// message with "." appended when its last character sorts after ".", its
// CR LF line breaks as line breaks of the terminal.
// Example: "Host not found" gives "tolvane-cli: Host not found.\n".
void ReportError(QByteArrayView message);

// One line on standard error after the program's name, as it is: the host's
// own words (strerror) take no "." of the window's rule.
// Example: "standard output: No space left on device".
void Say(QByteArrayView line);

// A failure of a socket call on standard error, in one line: a socket error
// in the host's own words after what was being done, any other failure in the
// window's text (ReportError).
// Example: ("send to 10.9.9.9", EIdSocketError(10051, ENETUNREACH)) gives
// "tolvane-cli: send to 10.9.9.9: Network is unreachable\n".
void ReportFailure(QByteArrayView doing, const std::exception& e);

// The address --to names, resolved once as the window resolves it, in dotted
// decimal; nothing, with the resolver's own words reported, when it names
// none.
// Example: "no.such.host" reports "tolvane-cli: send to no.such.host: Name or
// service not known".
std::optional<QByteArray> ResolveTarget(const QByteArray& host);

// Opens the station's ports: false, with the reason reported, when one
// cannot be had; a receive buffer smaller than asked is said on standard
// error too.
bool OpenStation(receive::Station& station);

// The program's exit status, decided once: the first call ends the event loop
// with it; later ones (an end signal after the output failed, say) change
// nothing. status is -1 until then.
struct ExitOnce {
    int status = -1;
    void operator()(int s) {
        if (status >= 0)
            return;
        status = s;
        QCoreApplication::exit(s);
    }
};

// The filters as the window's check boxes and edits give them: an option
// given is a box checked with its text in the edit (listen and publish).
receive::Filters FiltersOf(const ListenOptions& options);

// What a receiving job says at its end on standard error: the datagrams over
// the largest size that were dropped (when any), and with stats the counts
// received, shown and oversized.
// Example: "tolvane-cli: 2 datagrams over 8192 bytes were dropped".
void ReportCounts(const receive::Station& station, std::uint64_t received, std::uint64_t shown,
                  bool stats);

} // namespace cli
