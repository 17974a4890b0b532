/*
 * Builds the JSON line for one datagram. JsonLine decodes the message and passes it to
 * DecodedJsonLine, which a caller holding the decoded value calls directly, so both give the same
 * shape.
 */
#include "lines.h"

#include "text/cp932.h"
#include "uecs/decode.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>

namespace cli {

QString IsoTime(const QDateTime& local) {
    // The offset always as +hh:mm (Qt writes "Z" for UTC), so that every line
    // has the same shape.
    const int offset = local.offsetFromUtc();
    // The sign is written separately, so the division works on the magnitude: -12600 seconds gives
    // 210 minutes and "-03:30".
    const int minutes = std::abs(offset) / 60;
    return local.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz")) +
           QChar(offset < 0 ? u'-' : u'+') +
           QStringLiteral("%1:%2")
               .arg(minutes / 60, 2, 10, QChar(u'0'))
               .arg(minutes % 60, 2, 10, QChar(u'0'));
}

QByteArray JsonLine(const QDateTime& at, QByteArrayView address, int port, QByteArrayView text,
                    QByteArrayView shown) {
    // The message is decoded from text, the bytes as received; shown supplies only the "text"
    // field.
    return DecodedJsonLine(at, address, port, uecs::DecodeUecs(text), shown);
}

QByteArray DecodedJsonLine(const QDateTime& at, QByteArrayView address, int port,
                           const QJsonValue& uecs, QByteArrayView shown) {
    QJsonObject o;
    o.insert(QStringLiteral("time"), IsoTime(at));
    o.insert(QStringLiteral("sender"), QString::fromLatin1(address));
    o.insert(QStringLiteral("port"), port);
    o.insert(QStringLiteral("text"), text::DecodeCp932(shown));
    o.insert(QStringLiteral("uecs"), uecs);
    // Compact form escapes line breaks within strings, so the LF added below is the line's only
    // one.
    QByteArray line = QJsonDocument(o).toJson(QJsonDocument::Compact);
    line += '\n';
    return line;
}

} // namespace cli
