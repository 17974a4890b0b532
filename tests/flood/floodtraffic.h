#pragma once

// The datagrams of the flood test, made again from their sequence number
// wherever they are needed (sender, handler check, log check), so nothing of
// them is kept in memory. Each shown one starts with "#<seq>:<port>:", and
// what the window must show of it is worked out here by hand, not by the
// receive pipeline.
#include <QByteArray>

#include <cstdint>

namespace flood {

inline constexpr int kPorts[3] = {16520, 16521, 16529};
inline constexpr qsizetype kLargestShown = 8192;
inline constexpr qsizetype kLargestUdp = 65507;

struct Datagram {
    int port = 0;
    QByteArray payload;
    QByteArray shown;       // the memo line and the record's text
    bool oversize = false;  // 8193 bytes or more: never delivered
    bool anonymous = false; // shows an empty text (empty, or NUL first)
};

inline std::uint64_t Mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Filler without NUL, CR or LF: UECS markup, ASCII, CP932 kanji (温度) and
// half-width kana. Cut at any length, so it may end in a lone lead byte.
inline QByteArray Fill(std::uint64_t r, qsizetype n) {
    static const QByteArray tokens[] = {
        QByteArrayLiteral("<DATA type=\"InAirTemp\" room=\"1\" region=\"1\">23.0</DATA>"),
        QByteArrayLiteral("\x89\xb7\x93\x78"), QByteArrayLiteral("0123456789abcdef"),
        QByteArrayLiteral("\xb1\xb2\xb3"), QByteArrayLiteral("<IP>192.168.1.10</IP>")};
    QByteArray out;
    out.reserve(n + 80);
    while (out.size() < n) {
        out.append(tokens[r % 5]);
        r = Mix(r);
    }
    out.truncate(n);
    return out;
}

inline Datagram Make(int seq) {
    Datagram d;
    d.port = kPorts[seq % 3];
    const std::uint64_t r = Mix(static_cast<std::uint64_t>(seq));
    const std::uint64_t r2 = Mix(r);
    const QByteArray id = '#' + QByteArray::number(seq) + ':' + QByteArray::number(d.port) + ':';
    const int kind = static_cast<int>(r % 1000);
    auto sized = [&](qsizetype size) { return id + Fill(r2, size - id.size()); };
    if (kind < 5) {
        d.anonymous = true; // empty datagram
    } else if (kind < 10) {
        d.payload = '\0' + sized(16 + static_cast<qsizetype>(r2 % 200));
        d.anonymous = true;
    } else if (kind < 20) {
        const qsizetype size =
            kind < 12 ? kLargestShown + 1
            : kind < 14
                ? kLargestUdp
                : kLargestShown + 1 + static_cast<qsizetype>(r2 % (kLargestUdp - kLargestShown));
        d.payload = sized(size);
        d.oversize = true;
    } else if (kind < 30) {
        d.payload = sized(kind < 25 ? kLargestShown : kLargestShown - 1);
        d.shown = d.payload;
    } else if (kind < 70) {
        d.payload = sized(300 + static_cast<qsizetype>(r2 % (kLargestShown - 300 + 1)));
        d.shown = d.payload;
    } else if (kind < 110) {
        // Line breaks, NULs and lead bytes where they matter.
        switch (kind % 5) {
        case 0:
            d.payload =
                id + "<UECS ver=\"1.00-E10\"><DATA type=\"InAirTemp\">23.0</DATA></UECS>\r\n";
            d.shown = id + "<UECS ver=\"1.00-E10\"><DATA type=\"InAirTemp\">23.0</DATA></UECS>";
            break;
        case 1:
            d.payload = id + "a\rb\nc\r\n\n\rd";
            d.shown = id + "abcd";
            break;
        case 2: // LF after a whole kanji goes
            d.payload = id + "\x89\xb7\x93\x78\n23.0";
            d.shown = id + "\x89\xb7\x93\x78"
                           "23.0";
            break;
        case 3: // LF as the second byte of 0x81 stays
            d.payload = id + "A\x81\nB\x81\x81\nC";
            d.shown = id + "A\x81\nB\x81\x81"
                           "C";
            break;
        default: // the text ends at the first NUL
            d.payload = id + "abc" + '\0' + "de\r\nf";
            d.shown = id + "abc";
            break;
        }
    } else {
        d.payload = sized(id.size() + static_cast<qsizetype>(r2 % 300));
        d.shown = d.payload;
    }
    return d;
}

// The sequence number at the start of a shown text, or -1.
inline int SeqOf(QByteArrayView text) {
    if (text.isEmpty() || text[0] != '#')
        return -1;
    int seq = 0;
    qsizetype i = 1;
    for (; i < text.size() && i < 12 && text[i] >= '0' && text[i] <= '9'; ++i)
        seq = seq * 10 + (text[i] - '0');
    return i > 1 && i < text.size() && text[i] == ':' ? seq : -1;
}

} // namespace flood
