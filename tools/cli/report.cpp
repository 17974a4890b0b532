#include "commands.h"

#include "text/errortext.h"

#include <QByteArray>

#include <cstdio>

namespace cli {

void ReportError(QByteArrayView message) {
    QByteArray text = text::ErrorText(message.toByteArray());
    text.replace("\r\n", "\n");
    std::fprintf(stderr, "tolvane-cli: %s\n", text.constData());
    std::fflush(stderr);
}

} // namespace cli
