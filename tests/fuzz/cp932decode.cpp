// text::DecodeCp932 for display: never reads past the input, at most one
// UTF-16 unit per byte, ASCII shown as itself, and a byte below 0x40 (never
// the second byte of a character) starts afresh: decoding splits there; what
// decodes without U+FFFD encodes to bytes that decode the same.
#include "fuzzcheck.h"
#include "text/cp932.h"

#include <QString>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A heap copy of exactly the input, so that reading past it is caught.
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString shown = text::DecodeCp932(bytes);
    FUZZ_CHECK(shown.size() <= bytes.size());

    bool ascii = true;
    for (char c : bytes)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii)
        FUZZ_CHECK(shown == QString::fromLatin1(bytes));

    QString pieces;
    qsizetype start = 0;
    for (qsizetype i = 1; i <= bytes.size(); ++i) {
        if (i == bytes.size() || static_cast<unsigned char>(bytes[i]) < 0x40) {
            const QString piece = text::DecodeCp932(QByteArrayView(bytes).sliced(start, i - start));
            if (start > 0)
                FUZZ_CHECK(!piece.isEmpty() && piece.front() == QLatin1Char(bytes[start]));
            pieces += piece;
            start = i;
        }
    }
    FUZZ_CHECK(pieces == shown);

    // Encoding what was shown never fails and never grows past two bytes a unit;
    // every character that was shown has a form that decodes back to it.
    const QByteArray encoded = text::EncodeCp932(shown);
    FUZZ_CHECK(encoded.size() <= 2 * shown.size());
    if (!shown.contains(QChar(u'\uFFFD')))
        FUZZ_CHECK(text::DecodeCp932(encoded) == shown);
    return 0;
}
