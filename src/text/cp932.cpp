#include "text/cp932.h"

#include "text/cp932_host.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

namespace text {
namespace {

constexpr char16_t kNoCharacter = u'\uFFFD';

// Single bytes that Windows' code page 932 decodes and glibc's CP932 does not.
// Where the host has no character for one of these, the codec uses Windows'
// (on Windows the host has them itself). Encoding follows from decoding, so
// these characters encode back to their bytes.
struct ByteCharacter {
    unsigned char byte;
    char16_t character;
};
constexpr ByteCharacter kWindowsSingleBytes[] = {
    {0x80, u'\u0080'}, {0xA0, u'\uF8F0'}, {0xFD, u'\uF8F1'}, {0xFE, u'\uF8F2'}, {0xFF, u'\uF8F3'},
};

constexpr int kLeadBytes = 60; // 0x81-0x9F and 0xE0-0xFC

constexpr int LeadIndex(unsigned char lead) {
    return lead <= 0x9F ? lead - 0x81 : lead - 0xE0 + 31;
}

// The whole code page as two lookups, filled once from the host's converter.
// Encoding gives only bytes that decode back to the character (no look-alike
// "best fit"); where several sequences decode to one character (the NEC and IBM
// extensions' duplicates) the host's choice is taken, Windows' and glibc's
// being the same there.
struct Tables {
    char16_t single[256];
    char16_t pair[kLeadBytes][256]; // lead byte, then the byte after it
    std::uint16_t encoded[65536];   // 0x00bb, lead << 8 | trail, or 0: no form

    Tables() {
        const HostCp932 host;
        for (int b = 0; b < 256; ++b) {
            const auto byte = static_cast<unsigned char>(b);
            single[b] = b < 0x80           ? static_cast<char16_t>(b)
                        : IsLeadByte(byte) ? kNoCharacter // a lead byte alone is cut off
                                           : host.Decode(&byte, 1);
        }
        for (const ByteCharacter& fix : kWindowsSingleBytes) {
            if (single[fix.byte] == kNoCharacter)
                single[fix.byte] = fix.character;
        }
        for (int lead = 0x81; lead <= 0xFC; ++lead) {
            if (!IsLeadByte(static_cast<unsigned char>(lead)))
                continue;
            for (int trail = 0; trail < 256; ++trail) {
                const unsigned char bytes[2] = {static_cast<unsigned char>(lead),
                                                static_cast<unsigned char>(trail)};
                pair[LeadIndex(bytes[0])][trail] = host.Decode(bytes, 2);
            }
        }

        std::fill(std::begin(encoded), std::end(encoded), std::uint16_t{0});
        std::vector<bool> several(65536);
        auto add = [&](char16_t c, std::uint16_t bytes) {
            if (c == kNoCharacter)
                return;
            if (encoded[c] == 0)
                encoded[c] = bytes;
            else
                several[c] = true;
        };
        for (int b = 0x80; b < 256; ++b)
            add(single[b], static_cast<std::uint16_t>(b));
        for (int lead = 0x81; lead <= 0xFC; ++lead) {
            if (!IsLeadByte(static_cast<unsigned char>(lead)))
                continue;
            for (int trail = 0; trail < 256; ++trail)
                add(pair[LeadIndex(static_cast<unsigned char>(lead))][trail],
                    static_cast<std::uint16_t>(lead << 8 | trail));
        }
        for (int c = 0x80; c < 65536; ++c) {
            if (!several[c])
                continue;
            const std::uint16_t chosen = host.Encode(static_cast<char16_t>(c));
            if (chosen != 0 && DecodesTo(chosen) == c)
                encoded[c] = chosen;
        }
    }

    char16_t DecodesTo(std::uint16_t bytes) const {
        if (bytes < 0x100)
            return single[bytes];
        const auto lead = static_cast<unsigned char>(bytes >> 8);
        return IsLeadByte(lead) ? pair[LeadIndex(lead)][bytes & 0xFF] : kNoCharacter;
    }
};

const Tables& CodePage() {
    static const Tables tables;
    return tables;
}

} // namespace

QString DecodeCp932(QByteArrayView bytes) {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype size = bytes.size();
    // Plain ASCII (the bulk of UECS traffic) needs no table.
    qsizetype i = 0;
    while (i < size && in[i] < 0x80)
        ++i;
    if (i == size)
        return QString::fromLatin1(bytes.data(), size);

    const Tables& t = CodePage();
    // Every input byte yields at most one UTF-16 unit.
    QString out(size, Qt::Uninitialized);
    QChar* dst = out.data();
    for (qsizetype k = 0; k < i; ++k)
        *dst++ = QChar(static_cast<char16_t>(in[k]));
    while (i < size) {
        const unsigned char b = in[i];
        if (b < 0x80) {
            *dst++ = QChar(static_cast<char16_t>(b));
            ++i;
        } else if (IsLeadByte(b)) {
            if (i + 1 < size) {
                const char16_t c = t.pair[LeadIndex(b)][in[i + 1]];
                if (c != kNoCharacter) [[likely]] {
                    *dst++ = QChar(c);
                    i += 2;
                    continue;
                }
            }
            // A pair that does not decode, or a lead byte cut off at the end:
            // mark the lead byte and go on with the byte after it.
            *dst++ = QChar(kNoCharacter);
            ++i;
        } else {
            *dst++ = QChar(t.single[b]);
            ++i;
        }
    }
    out.truncate(dst - out.constData());
    return out;
}

QByteArray EncodeCp932(const QString& text) {
    const qsizetype size = text.size();
    const QChar* in = text.constData();
    qsizetype i = 0;
    while (i < size && in[i].unicode() < 0x80)
        ++i;
    if (i == size)
        return text.toLatin1();

    const Tables& t = CodePage();
    // A UTF-16 unit gives at most two CP932 bytes.
    QByteArray out(size * 2, Qt::Uninitialized);
    char* dst = out.data();
    for (qsizetype k = 0; k < i; ++k)
        *dst++ = static_cast<char>(in[k].unicode());
    for (; i < size; ++i) {
        const char16_t c = in[i].unicode();
        const std::uint16_t bytes = c < 0x80 ? c : t.encoded[c];
        if (bytes == 0 && c != 0) {
            // No CP932 form (a surrogate pair or a lone surrogate among them):
            // one "?" for the character.
            *dst++ = '?';
            if (in[i].isHighSurrogate() && i + 1 < size && in[i + 1].isLowSurrogate())
                ++i;
        } else if (bytes < 0x100) {
            *dst++ = static_cast<char>(bytes);
        } else {
            *dst++ = static_cast<char>(bytes >> 8);
            *dst++ = static_cast<char>(bytes & 0xFF);
        }
    }
    out.truncate(dst - out.constData());
    return out;
}

} // namespace text
