// The codec against Windows' code page 932, sequence by sequence: every single
// byte and every lead byte with every byte after it decoded, every UTF-16 code
// unit encoded. The reference, cp932_windows.bin.z, is what Windows' own
// conversion functions give (cp932_windows_dump.cpp, run under Wine by
// cp932_reference.sh); it is built into this program, which runs as it is on
// Linux and, built for Windows, on Windows or under Wine.
#include "text/cp932.h"

#include <QCryptographicHash>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// The SHA-256 of the unpacked reference, as cp932_reference.sh prints it.
constexpr char kReferenceSha256[] =
    "efcd8f957e8c6f8749d610383a92dc0ff72af51a09929019f2c8c2b9e2b18553";

constexpr char16_t kNoCharacter = u'\uFFFD';
constexpr std::uint16_t kNoForm = 0xFFFF;

struct Reference {
    QByteArray raw;
    std::vector<char16_t> single;         // 256
    std::vector<char16_t> pair;           // 60 lead bytes x 256
    std::vector<std::uint16_t> encoded;   // 65536
    std::vector<unsigned char> leadBytes; // in the order of pair
};

const Reference& Windows() {
    static const Reference ref = [] {
        Reference r;
        QFile file(QStringLiteral(":/cp932_windows.bin.z"));
        if (!file.open(QIODevice::ReadOnly))
            return r;
        r.raw = qUncompress(file.readAll());
        for (int b = 0; b < 256; ++b) {
            if (text::IsLeadByte(static_cast<unsigned char>(b)))
                r.leadBytes.push_back(static_cast<unsigned char>(b));
        }
        if (r.raw.size() != 2 * (256 + 60 * 256 + 65536))
            return r;
        const auto* p = reinterpret_cast<const unsigned char*>(r.raw.constData());
        auto word = [&p] {
            const auto w = static_cast<std::uint16_t>(p[0] | p[1] << 8);
            p += 2;
            return w;
        };
        for (int i = 0; i < 256; ++i)
            r.single.push_back(word());
        for (int i = 0; i < 60 * 256; ++i)
            r.pair.push_back(word());
        for (int i = 0; i < 65536; ++i)
            r.encoded.push_back(word());
        return r;
    }();
    return ref;
}

QString Hex(QByteArrayView bytes) {
    return QString::fromLatin1(bytes.toByteArray().toHex(' ').toUpper());
}

QString Units(const QString& s) {
    QString out;
    for (QChar c : s)
        out += QStringLiteral("U+%1 ").arg(c.unicode(), 4, 16, QLatin1Char('0')).toUpper();
    return out.trimmed();
}

// Where two long results first differ, or -1 where they are the same.
template <typename Text> qsizetype FirstDifference(const Text& got, const Text& want) {
    const qsizetype n = std::min(got.size(), want.size());
    for (qsizetype i = 0; i < n; ++i) {
        if (got[i] != want[i])
            return i;
    }
    return got.size() == want.size() ? -1 : n;
}

// Collects the rows that differ and reports how many, with the first few.
class Mismatches {
public:
    void Add(const QString& row) {
        if (rows_.size() < 20)
            rows_ << row;
        ++count_;
    }
    ~Mismatches() {
        EXPECT_EQ(count_, 0) << "first rows that differ from Windows:\n"
                             << rows_.join(QLatin1Char('\n')).toStdString();
    }

private:
    QStringList rows_;
    int count_ = 0;
};

TEST(Cp932Table, ReferenceIsWhole) {
    const Reference& ref = Windows();
    ASSERT_EQ(ref.encoded.size(), 65536u) << "the built-in reference is missing or cut short";
    EXPECT_EQ(QCryptographicHash::hash(ref.raw, QCryptographicHash::Sha256).toHex(),
              QByteArray(kReferenceSha256));
    ASSERT_EQ(ref.leadBytes.size(), 60u);
}

TEST(Cp932Table, DecodesEverySequenceAsWindows) {
    const Reference& ref = Windows();
    ASSERT_EQ(ref.encoded.size(), 65536u);
    Mismatches mismatches;
    for (int b = 0; b < 256; ++b) {
        const char byte = static_cast<char>(b);
        const QString got = text::DecodeCp932(QByteArrayView(&byte, 1));
        const QString want(QChar(ref.single[b]));
        if (got != want)
            mismatches.Add(QStringLiteral("%1: %2, Windows %3")
                               .arg(Hex(QByteArrayView(&byte, 1)), Units(got), Units(want)));
    }
    for (std::size_t l = 0; l < ref.leadBytes.size(); ++l) {
        for (int trail = 0; trail < 256; ++trail) {
            const char bytes[2] = {static_cast<char>(ref.leadBytes[l]), static_cast<char>(trail)};
            const QString got = text::DecodeCp932(QByteArrayView(bytes, 2));
            // A pair Windows has no character for shows its lead byte as
            // U+FFFD and goes on with the second byte alone.
            const char16_t c = ref.pair[l * 256 + trail];
            const QString want = c != kNoCharacter
                                     ? QString(QChar(c))
                                     : QString(QChar(kNoCharacter)) + QChar(ref.single[trail]);
            if (got != want)
                mismatches.Add(QStringLiteral("%1: %2, Windows %3")
                                   .arg(Hex(QByteArrayView(bytes, 2)), Units(got), Units(want)));
        }
    }
}

TEST(Cp932Table, EncodesEveryCodeUnitAsWindows) {
    const Reference& ref = Windows();
    ASSERT_EQ(ref.encoded.size(), 65536u);
    Mismatches mismatches;
    for (int c = 0; c < 65536; ++c) {
        const std::uint16_t w = ref.encoded[c];
        QByteArray want;
        if (w == kNoForm)
            want = "?";
        else if (w < 0x100)
            want.append(static_cast<char>(w));
        else
            want.append(static_cast<char>(w >> 8)).append(static_cast<char>(w & 0xFF));
        const QByteArray got = text::EncodeCp932(QString(QChar(static_cast<char16_t>(c))));
        if (got != want)
            mismatches.Add(
                QStringLiteral("%1: %2, Windows %3")
                    .arg(Units(QString(QChar(static_cast<char16_t>(c)))), Hex(got), Hex(want)));
    }
}

// The same characters in long lines: every pair Windows decodes, one after the
// other, and every code unit it encodes, in one string.
TEST(Cp932Table, WholeTableInOneLineEachWay) {
    const Reference& ref = Windows();
    ASSERT_EQ(ref.encoded.size(), 65536u);
    QByteArray bytes;
    QString chars;
    for (std::size_t l = 0; l < ref.leadBytes.size(); ++l) {
        for (int trail = 0; trail < 256; ++trail) {
            const char16_t c = ref.pair[l * 256 + trail];
            if (c == kNoCharacter)
                continue;
            bytes.append(static_cast<char>(ref.leadBytes[l])).append(static_cast<char>(trail));
            chars += QChar(c);
        }
    }
    EXPECT_EQ(FirstDifference(text::DecodeCp932(bytes), chars), -1)
        << "decoding " << chars.size() << " characters";

    QString units;
    QByteArray encoded;
    for (int c = 0; c < 65536; ++c) {
        const std::uint16_t w = ref.encoded[c];
        if (w == kNoForm)
            continue;
        units += QChar(static_cast<char16_t>(c));
        if (w >= 0x100)
            encoded.append(static_cast<char>(w >> 8));
        encoded.append(static_cast<char>(w & 0xFF));
    }
    EXPECT_EQ(FirstDifference(text::EncodeCp932(units), encoded), -1)
        << "encoding " << units.size() << " characters";
}

} // namespace
