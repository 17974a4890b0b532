#include "commands.h"

#include <QByteArray>

#include <cstdio>

namespace cli {

void ReportError(QByteArrayView message) {
    QByteArray text(message.data(), message.size());
    if (!text.isEmpty() && static_cast<unsigned char>(text.back()) > '.')
        text += '.';
    text.replace("\r\n", "\n");
    std::fprintf(stderr, "tolvane-cli: %s\n", text.constData());
    std::fflush(stderr);
}

} // namespace cli
