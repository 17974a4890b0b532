#pragma once

#include "options.h"

#include <QByteArrayView>

namespace receive {
class Station;
}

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

// Opens the station's ports: false, with the reason reported, when one
// cannot be had; a receive buffer smaller than asked is said on standard
// error too.
bool OpenStation(receive::Station& station);

} // namespace cli
