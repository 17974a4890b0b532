#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QJsonValue>
#include <QString>

// The lines tolvane-cli writes for a shown datagram.
namespace cli {

// The time as ISO 8601 with milliseconds and the local offset.
// Example: "2026-12-21T08:05:09.123+09:00".
QString IsoTime(const QDateTime& local);

// One JSON object and LF: time, sender, port, text (the shown text, CP932
// decoded as the window shows it) and uecs (the message decoded from the bytes
// as received, in the encoding their XML declaration names: an object, an
// array of objects for a body of several messages, or null; see
// uecs::DecodeUecs).
// Example, a DATA message on uecs::kDataPort: {"port":...,"sender":"192.0.2.2",
// "text":"<?xml ...","time":"...","uecs":{"kind":"DATA",...}}
QByteArray JsonLine(const QDateTime& at, QByteArrayView address, int port, QByteArrayView text,
                    QByteArrayView shown);
// The same line for a message its caller has decoded already (uecs:
// uecs::DecodeUecs of the bytes as received).
QByteArray DecodedJsonLine(const QDateTime& at, QByteArrayView address, int port,
                           const QJsonValue& uecs, QByteArrayView shown);

} // namespace cli
