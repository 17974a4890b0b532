/*
 * Fixed tables of bytes and texts go through the CP932 decoder and encoder, and fixed moments
 * through the time stamp formatter. Table loops name the current row with a scoped trace, so a
 * failing row is identified and the rest still run. The last test changes the time zone of the
 * whole process and puts it back before it ends.
 */
#include "text/cp932.h"
#include "text/timestamp.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QtGlobal>

#include <ctime>

namespace {

struct DecodeCase {
    const char* name;
    QByteArray bytes;
    QString shown;
};

TEST(Cp932, DecodesForDisplayAndMarksWhatDoesNotDecode) {
    // A literal is split where a hex escape meets a hex digit, since "\x40b" would be read as one
    // escape. A bad pair costs one byte: 0x85 0x40 gives U+FFFD for the lead byte, then 0x40 is
    // decoded by itself as @.
    const DecodeCase cases[] = {
        {"ascii", QByteArray("<b>x</b>"), QStringLiteral("<b>x</b>")},
        {"hiragana", QByteArray("\x82\xa0\x82\xa2"), QStringLiteral("あい")},
        {"yen byte is a backslash", QByteArray("\x5c"), QStringLiteral("\\")},
        {"NEC extension", QByteArray("\x87\x40"), QStringLiteral("①")},
        {"half-width katakana", QByteArray("\xb1"), QStringLiteral("ｱ")},
        {"unassigned pair",
         QByteArray("a\x85\x40"
                    "b"),
         QStringLiteral("a\uFFFD@b")},
        {"lead byte before a byte that is no second byte", QByteArray("\x82\xfd"),
         QStringLiteral("\uFFFD\uF8F1")},
        {"single bytes 0x80, 0xA0, 0xFD-0xFF", QByteArray("\x80\xa0\xfd\xfe\xff"),
         QStringLiteral("\u0080\uF8F0\uF8F1\uF8F2\uF8F3")},
        {"lone lead byte at the end", QByteArray("a\x82"), QStringLiteral("a\uFFFD")},
        {"lead byte before ASCII",
         QByteArray("\x82"
                    "A"),
         QStringLiteral("\uFFFD"
                        "A")},
        {"empty", QByteArray(), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text::DecodeCp932(c.bytes), c.shown);
    }
}

TEST(Cp932, EncodesEditTextAndRoundTrips) {
    // The closing \x83X is a single two-byte character whose second byte, 0x58, is also the ASCII
    // letter X.
    EXPECT_EQ(text::EncodeCp932(QStringLiteral("自分のIPアドレス:")),
              QByteArray("\x8e\xa9\x95\xaa\x82\xccIP\x83\x41\x83\x68\x83\x8c\x83X:"));
    EXPECT_EQ(text::EncodeCp932(QStringLiteral("a\u00e9b")), QByteArray("a?b")); // no CP932 form
    EXPECT_EQ(text::EncodeCp932(QStringLiteral("x\U0001F600y")), QByteArray("x?y"));
    // Only forms that decode back: no look-alike for the yen sign, the wave
    // dash and the rest that glibc maps one way.
    EXPECT_EQ(text::EncodeCp932(QStringLiteral("\u00a5\u301c\u2212\u00ac")), QByteArray("????"));
    // A string literal cannot hold a lone surrogate, so the code units are listed as numbers and
    // their count is passed, as no terminator follows them.
    const char16_t loneSurrogates[] = {u'a', 0xD800, u'b', 0xDC00};
    EXPECT_EQ(text::EncodeCp932(QString::fromUtf16(loneSurrogates, 4)), QByteArray("a?b?"));
    const QString mixed = QStringLiteral("温度 InAirTemp ①ｱ\\");
    EXPECT_EQ(text::DecodeCp932(text::EncodeCp932(mixed)), mixed);
}

TEST(Cp932, LeadBytes) {
    for (int b = 0; b < 256; ++b) {
        const bool lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
        EXPECT_EQ(text::IsLeadByte(static_cast<unsigned char>(b)), lead) << b;
    }
}

TEST(TimeStamp, ZeroPaddedWithTabAndNoMilliseconds) {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 0;
    t.tm_mday = 2;
    t.tm_hour = 3;
    t.tm_min = 4;
    t.tm_sec = 5;
    EXPECT_EQ(text::FormatTimeStamp(t), QByteArray("2026/01/02 03:04:05\t"));
    const QByteArray now = text::TimeStamp();
    // Ten characters of date, a space, eight of time and a tab make 20; a shorter result must stop
    // the test before the indexing below.
    ASSERT_EQ(now.size(), 20);
    EXPECT_EQ(now[4], '/');
    EXPECT_EQ(now[10], ' ');
    EXPECT_EQ(now[13], ':');
    EXPECT_EQ(now[19], '\t');
}

// Past 2038 (where a 32-bit time_t wraps) and past 2106 (where an unsigned
// 32-bit one would), in UTC.
TEST(TimeStamp, MomentsPast2038) {
    if (sizeof(std::time_t) < 8)
        GTEST_SKIP() << "this build has a 32-bit time_t: it ends in January 2038";
    // "UTC0": the form both glibc and the Windows C run-time read.
    const bool hadZone = qEnvironmentVariableIsSet("TZ");
    // qgetenv gives an empty array for an unset TZ and for an empty one, so hadZone is asked
    // separately.
    const QByteArray previous = qgetenv("TZ");
    qputenv("TZ", QByteArray("UTC0"));
    tzset();
    const struct {
        long long seconds;
        const char* stamp;
    } cases[] = {
        {2147483647LL, "2038/01/19 03:14:07\t"},
        {2147483648LL, "2038/01/19 03:14:08\t"},
        {2240611199LL, "2040/12/31 23:59:59\t"},
        {4294967296LL, "2106/02/07 06:28:16\t"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(text::TimeStampOf(static_cast<std::time_t>(c.seconds)), QByteArray(c.stamp));
    }
    if (hadZone)
        qputenv("TZ", previous);
    else
        qunsetenv("TZ");
    tzset();
}

} // namespace
