/*
 * Runs the receive functions on fixed byte strings and compares the results, with no socket or
 * window involved. The search, line-break and filter tests each walk a local table of named rows,
 * while the payload, line-limit and header tests call their function directly. Small builders
 * supply long byte runs and filter settings with one switch on. The tests share no mutable state,
 * so they can run in any order. Much of the input is Shift_JIS, where a lead byte claims the byte
 * after it, even one that looks like ASCII.
 */
#include "receive/pipeline.h"

#include <gtest/gtest.h>

namespace {

struct FindCase {
    const char* name;
    QByteArray pattern;
    QByteArray text;
    // Counted in bytes from 1, so 0 is free to mean no match; an empty pattern or an empty text
    // gives 0 too. "Temp" in "InAirTemp" follows five bytes and is therefore at 6.
    int position;
};

// Bytes 81 82 82 81 over and over, all of them lead bytes.
QByteArray LeadRun(int size) {
    QByteArray run;
    // Whole groups of four are appended until size is reached or passed, and the surplus is cut
    // off below. LeadRun(8191) builds 8192 bytes and drops the last 0x81.
    while (run.size() < size)
        run.append("\x81\x82\x82\x81");
    return run.left(size);
}

TEST(FindInText, CharacterAwareSearch) {
    // Some literals are split before an "A" or a digit because a hex escape takes every hex digit
    // that follows: "\x41A" would be read as one escape, not as two bytes.
    const FindCase cases[] = {
        {"empty pattern", "", "abc", 0},
        {"empty text", "a", "", 0},
        {"found at start", "InAir", "InAirTemp", 1},
        {"found later", "Temp", "InAirTemp", 6},
        {"case counts", "inair", "InAirTemp", 0},
        {"not found", "Humid", "InAirTemp", 0},
        // 0x83 0x41 is one character (katakana A): its second byte is no "A".
        {"ASCII on a second byte", "A", "\x83\x41", 0},
        {"second byte skipped, later one found", "A",
         "\x83\x41"
         "A",
         3},
        // Two lead bytes in a row: the second starts a character itself.
        {"even run of lead bytes", "A",
         "\x83\x83"
         "A",
         3},
        {"odd run of three", "A",
         "\x83\x83\x83"
         "A",
         0},
        {"double-byte pattern", "\x83\x41", "x\x83\x41", 2},
        {"pattern across a break", "InAir", "In\r\nAir", 0},
        // Long runs of lead bytes: every candidate of the fullwidth "b"
        // (0x82 0x82) begins on a second byte, or, one lead byte in front,
        // the first one counts; an ASCII byte far on ends the run.
        {"long lead run, no candidate counts", "\x82\x82", LeadRun(8192), 0},
        {"long lead run, the first candidate counts", "\x82\x82", "\x81" + LeadRun(8191), 3},
        {"after a long lead run", "\x82\x82", LeadRun(8192) + "A\x82\x82", 8194},
    };
    for (const auto& c : cases) {
        // Adds the row's name to a failure message; EXPECT_EQ does not stop the loop, so later
        // rows still run.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(receive::FindInText(c.pattern, c.text), c.position);
    }
}

struct BreakCase {
    const char* name;
    QByteArray text;
    QByteArray result;
};

// A CR or LF is removed only where it starts a character. In 81 0D the lead byte takes the CR as
// its second byte, so it stays; in 81 81 0D the first two bytes pair up and the CR goes.
TEST(RemoveLineBreaks, JoinsLinesAndKeepsSecondBytes) {
    const BreakCase cases[] = {
        {"no breaks", "abc", "abc"},
        {"CR LF joins lines", "line1\r\nline2", "line1line2"},
        {"only CR and LF", "\r\n\n\r\r", ""},
        {"empty", "", ""},
        {"CR after an odd run of lead bytes stays", "\x81\r", "\x81\r"},
        {"LF after an odd run stays", "\x81\n", "\x81\n"},
        {"CR after an even run goes", "\x81\x81\r", "\x81\x81"},
        // Deleting the LF puts a third lead byte before the CR, which then stays.
        {"deletion lengthens a run", "\x81\x81\n\x81\r", "\x81\x81\x81\r"},
        {"LF pass before CR pass", "\x81\r\n", "\x81\r"},
        {"Shift_JIS text", "\x89\xb7\x93\x78\r\n23.0",
         "\x89\xb7\x93\x78"
         "23.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(receive::RemoveLineBreaks(c.text), c.result);
    }
}

TEST(TextOfPayload, EndsAtFirstNul) {
    // The explicit length carries the view past the NUL; built from the literal alone, it would
    // already end at "ab" and the check would prove nothing.
    EXPECT_EQ(receive::TextOfPayload(QByteArrayView("ab\0cd", 5)), QByteArrayView("ab"));
    EXPECT_EQ(receive::TextOfPayload(QByteArrayView("\0x", 2)), QByteArrayView(""));
    // Without a NUL the full length must come back.
    const QByteArray big(8192, 'x');
    EXPECT_EQ(receive::TextOfPayload(big).size(), 8192);
}

struct FilterCase {
    const char* name;
    receive::Filters filters;
    QByteArray address;
    QByteArray text;
    bool passes;
};

receive::Filters Only(QByteArray a) {
    receive::Filters f;
    f.onlyAddress = true;
    f.onlyAddressText = std::move(a);
    return f;
}
receive::Filters Ignore(QByteArray a) {
    receive::Filters f;
    f.ignoreAddress = true;
    f.ignoreAddressText = std::move(a);
    return f;
}
// Unlike the address filters, which compare whole strings, the CCM filters look for their text
// anywhere in the datagram's text.
receive::Filters OnlyCcm(QByteArray t) {
    receive::Filters f;
    f.onlyCcm = true;
    f.onlyCcmText = std::move(t);
    return f;
}
receive::Filters IgnoreCcm(QByteArray t) {
    receive::Filters f;
    f.ignoreCcm = true;
    f.ignoreCcmText = std::move(t);
    return f;
}

TEST(PassesFilters, ExactComparisonsAndContainment) {
    // Each filter that is switched on can reject: this address satisfies the "only" half, yet the
    // "ignore" half still drops it.
    receive::Filters both = Only("10.0.0.5");
    both.ignoreAddress = true;
    both.ignoreAddressText = "10.0.0.5";
    const FilterCase cases[] = {
        {"all off", {}, "10.0.0.5", "x", true},
        {"only: same address", Only("10.0.0.5"), "10.0.0.5", "x", true},
        {"only: other address", Only("10.0.0.6"), "10.0.0.5", "x", false},
        {"only: leading zero never matches", Only("10.0.0.05"), "10.0.0.5", "x", false},
        {"only: blank never matches", Only("10.0.0.5 "), "10.0.0.5", "x", false},
        {"only: empty edit drops all", Only(""), "10.0.0.5", "x", false},
        {"ignore: same address", Ignore("10.0.0.5"), "10.0.0.5", "x", false},
        {"ignore: other address", Ignore("10.0.0.6"), "10.0.0.5", "x", true},
        {"ignore: empty edit drops none", Ignore(""), "10.0.0.5", "x", true},
        {"only and ignore on one address", both, "10.0.0.5", "x", false},
        {"only CCM: contained", OnlyCcm("InAirHumid"), "a", "<DATA type=\"InAirHumid\">", true},
        {"only CCM: part of a longer word", OnlyCcm("Air"), "a", "InAirTemp", true},
        {"only CCM: missing", OnlyCcm("InAirHumid"), "a", "InAirTemp", false},
        {"only CCM: empty edit drops all", OnlyCcm(""), "a", "InAirTemp", false},
        {"only CCM: empty text dropped", OnlyCcm("x"), "a", "", false},
        {"ignore CCM: contained", IgnoreCcm("Temp"), "a", "InAirTemp", false},
        {"ignore CCM: empty edit drops none", IgnoreCcm(""), "a", "InAirTemp", true},
        {"ignore CCM: empty text kept", IgnoreCcm("x"), "a", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(receive::PassesFilters(c.filters, c.address, c.text), c.passes);
    }
}

// The comparison is strict, so 300 lines at a limit of 300 stay and 302 do not. A limit of zero or
// below turns the check off, whatever the count.
TEST(LineLimit, EmptiesOnlyAboveAPositiveLimit) {
    EXPECT_FALSE(receive::LineLimitEmpties(300, 300));
    EXPECT_TRUE(receive::LineLimitEmpties(302, 300));
    EXPECT_TRUE(receive::LineLimitEmpties(2, 1));
    EXPECT_FALSE(receive::LineLimitEmpties(100000, 0));
    EXPECT_FALSE(receive::LineLimitEmpties(100000, -7));
}

TEST(HeaderLine, TwoTabsBeforeFromAndOneBeforePort) {
    // The time stamp passed in already ends with a tab; the second one before "From:" is added by
    // HeaderLine. The result carries no line end.
    EXPECT_EQ(receive::HeaderLine("2026/12/21 08:05:09\t", "192.168.1.10", 16529),
              QByteArray("2026/12/21 08:05:09\t\tFrom:192.168.1.10\tPort:16529"));
}

} // namespace
