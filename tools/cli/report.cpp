#include "commands.h"

#include "receive/station.h"
#include "text/errortext.h"

#include <QByteArray>

#include <cstdio>
#include <exception>

namespace cli {

void ReportError(QByteArrayView message) {
    QByteArray text = text::ErrorText(message.toByteArray());
    text.replace("\r\n", "\n");
    std::fprintf(stderr, "tolvane-cli: %s\n", text.constData());
    std::fflush(stderr);
}

bool OpenStation(receive::Station& station) {
    try {
        station.Open();
    } catch (const std::exception& e) {
        ReportError(e.what());
        return false;
    }
    const QByteArray note = station.ReceiveBufferNote();
    if (!note.isEmpty())
        std::fprintf(stderr, "tolvane-cli: %s\n", note.constData());
    return true;
}

} // namespace cli
