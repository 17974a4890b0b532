// The memo's lines without a widget: this test links Qt Core only.
#include "ui/linestore.h"

#include <gtest/gtest.h>

#include <deque>

namespace {

QByteArray Numbered(int i) {
    return QByteArray::number(i) + QByteArray(i % 300, 'x');
}

TEST(LineStore, KeepsEveryLineExactAcrossBlocksRemovalsAndClears) {
    // Lines of every length up to beyond a block (256 KiB), removed from the
    // front and emptied in between; a plain list of the same lines says what
    // the store must hold at each step.
    ui::LineStore store;
    std::deque<QByteArray> expected;
    qint64 removed = 0;
    const auto append = [&](const QByteArray& line) {
        store.AppendLine(line);
        expected.push_back(line);
    };
    const auto check = [&](const char* step) {
        SCOPED_TRACE(step);
        ASSERT_EQ(store.LineCount(), static_cast<qsizetype>(expected.size()));
        ASSERT_EQ(store.Removed(), removed);
        for (qsizetype i = 0; i < store.LineCount(); ++i)
            ASSERT_EQ(store.Line(i), expected[static_cast<size_t>(i)]) << "line " << i;
    };
    for (int i = 0; i < 30000; ++i)
        append(Numbered(i));
    append(QByteArray(300 * 1024, 'L')); // longer than a block
    append("");
    append(Numbered(7));
    check("appended");
    for (int i = 0; i < 20000; ++i) {
        store.RemoveFirstLine();
        expected.pop_front();
        ++removed;
    }
    check("front removed");
    for (int i = 0; i < 5000; ++i)
        append(Numbered(i * 7));
    check("appended after removals");
    removed += store.LineCount();
    store.Clear();
    expected.clear();
    check("cleared");
    store.RemoveFirstLine(); // nothing to remove
    check("removal from empty");
    for (int i = 0; i < 2000; ++i)
        append(Numbered(i));
    check("appended after clearing");
    // Numbers name lines for good: the first line now is the line added
    // after all those removed.
    EXPECT_EQ(store.NumberOf(0), removed);
    EXPECT_EQ(store.NumberOf(5), removed + 5);
}

TEST(LineStore, DecodesCp932AndOutOfRangeIsEmpty) {
    ui::LineStore store;
    store.AppendLine("\x89\xb7\x93\x78 <b>x</b>");
    store.AppendLine("");
    store.AppendLine("\x82\xa0\tA");
    EXPECT_EQ(store.LineText(0), QStringLiteral("温度 <b>x</b>"));
    EXPECT_EQ(store.Text(), QStringLiteral("温度 <b>x</b>\n\nあ\tA"));
    for (qsizetype outside : {qsizetype(-1), qsizetype(3)}) {
        EXPECT_EQ(store.LineBytes(outside), QByteArray());
        EXPECT_EQ(store.LineText(outside), QString());
    }
    EXPECT_EQ(store.End(), (ui::TextPosition{2, 3}));
}

struct RangeCase {
    ui::TextPosition from, to;
    const char* text; // UTF-8
    qsizetype fromOffset;
};

TEST(LineStore, TextBetweenPositionsAndOffsets) {
    // "温度 20" / "" / "ab\tc": 5 + 1 + 0 + 1 + 4 characters.
    ui::LineStore store;
    store.AppendLine("\x89\xb7\x93\x78 20");
    store.AppendLine("");
    store.AppendLine("ab\tc");
    const RangeCase cases[] = {
        {{0, 0}, {0, 2}, "温度", 0},  {{0, 1}, {2, 1}, "度 20\n\na", 1},
        {{0, 5}, {1, 0}, "\n", 5},    {{1, 0}, {2, 4}, "\nab\tc", 6},
        {{2, 2}, {2, 2}, "", 9},      {{0, 0}, {2, 4}, "温度 20\n\nab\tc", 0},
        {{2, 0}, {7, 0}, "ab\tc", 7}, // past the last line: to its end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(store.Text(c.from, c.to), QString::fromUtf8(c.text));
        EXPECT_EQ(store.OffsetOf(c.from), c.fromOffset);
        EXPECT_EQ(store.PositionOf(c.fromOffset), c.from);
    }
    // Offsets beyond a line's end are its end; beyond the text, the text's end.
    EXPECT_EQ(store.PositionOf(-3), (ui::TextPosition{0, 0}));
    EXPECT_EQ(store.PositionOf(11), (ui::TextPosition{2, 4}));
    EXPECT_EQ(store.PositionOf(99), (ui::TextPosition{2, 4}));
    EXPECT_EQ(ui::LineStore().PositionOf(4), ui::TextPosition{});
    EXPECT_EQ(ui::LineStore().End(), ui::TextPosition{});
}

} // namespace
