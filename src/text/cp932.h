#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// CP932 (Windows Shift_JIS) is the code page of every byte string the program
// handles: datagram payloads, filter texts, memo lines and log records. Text is
// decoded only to be painted and encoded only where an edit's text is read.
namespace text {

// Lead bytes of CP932 double-byte characters: 0x81-0x9F and 0xE0-0xFC.
constexpr bool IsLeadByte(unsigned char b) noexcept {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// Decodes CP932 for display. A byte sequence that does not decode shows as one
// U+FFFD per offending byte; nothing is skipped silently, and nothing past the
// input is read. Example: "\x82\xa0" gives "あ"; "\xff" gives "\uFFFD".
QString DecodeCp932(QByteArrayView bytes);

// Encodes text to CP932. A character without a CP932 form becomes "?".
// Example: "あ" gives "\x82\xa0".
QByteArray EncodeCp932(const QString& text);

} // namespace text
