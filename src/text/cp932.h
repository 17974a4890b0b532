#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// CP932 (Windows Shift_JIS) is the code page of every byte string the program
// handles: datagram payloads, filter texts, memo lines and log records. Text is
// decoded only to be painted and encoded only where an edit's text is read.
// The mapping is Windows' code page 932 on every system, as the devices and
// the machines they are set up from have it; the host's own converter fills
// the tables once, and the few places where glibc's CP932 differs are
// corrected here.
namespace text {

// Lead bytes of CP932 double-byte characters: 0x81-0x9F and 0xE0-0xFC.
constexpr bool IsLeadByte(unsigned char b) noexcept {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// Decodes CP932 for display. A byte sequence that does not decode shows as one
// U+FFFD per offending byte; nothing is skipped silently, and nothing past the
// input is read. Example: "\x82\xa0" gives "あ"; "\x85\x40" (no character)
// gives "\uFFFD@"; "\xff" gives "\uF8F3", as on Windows.
QString DecodeCp932(QByteArrayView bytes);

// Encodes text to CP932. A character without a CP932 form of its own becomes
// "?": no look-alike is put in its place. Example: "あ" gives "\x82\xa0";
// "¥" (U+00A5) gives "?", and "＼" (U+FF3C) gives "\x81\x5f".
QByteArray EncodeCp932(const QString& text);

} // namespace text
