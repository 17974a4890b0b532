#include "ui/linememo.h"

#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(LineMemo, CountsLinesAsAddedAndEmpties) {
    ui::LineMemo memo;
    EXPECT_EQ(memo.LineCount(), 0);
    const QByteArray wide(20000, 'w'); // one line however wide
    memo.AppendLine(wide);
    memo.AppendLine("");
    memo.AppendLine("\x82\xa0");
    EXPECT_EQ(memo.LineCount(), 3);
    EXPECT_EQ(memo.LineBytes(0), wide);
    EXPECT_EQ(memo.LineText(1), QString());
    EXPECT_EQ(memo.LineText(2), QStringLiteral("あ"));
    memo.RemoveFirstLine();
    EXPECT_EQ(memo.LineCount(), 2);
    // Newlines stand between lines only, so an empty line followed by one character gives a
    // leading newline and no trailing one.
    EXPECT_EQ(memo.Text(), QStringLiteral("\nあ"));
    memo.Clear();
    EXPECT_EQ(memo.LineCount(), 0);
    EXPECT_EQ(memo.Text(), QString());
    memo.AppendLine("after");
    EXPECT_EQ(memo.Text(), QStringLiteral("after"));
}

TEST(LineMemo, ManyLinesSpanBlocksAndStayExact) {
    ui::LineMemo memo;
    for (int i = 0; i < 50000; ++i)
        memo.AppendLine(QByteArray::number(i) + QByteArray(i % 300, 'x'));
    ASSERT_EQ(memo.LineCount(), 50000);
    for (int i : {0, 1, 4999, 30001, 49999})
        EXPECT_EQ(memo.LineBytes(i), QByteArray::number(i) + QByteArray(i % 300, 'x'));
    for (int i = 0; i < 40000; ++i)
        memo.RemoveFirstLine();
    EXPECT_EQ(memo.LineCount(), 10000);
    // Indexes shift with each removal, so index 0 now names the line added as 40000: five digits
    // and 100 x.
    EXPECT_EQ(memo.LineBytes(0), QByteArray::number(40000) + QByteArray(40000 % 300, 'x'));
}

TEST(LineMemo, ReadOnlyPlainTextBothScrollBarsNoWrap) {
    ui::LineMemo memo;
    memo.resize(200, 100);
    memo.show();
    memo.AppendLine("<b>x</b>");
    EXPECT_EQ(memo.LineText(0), QStringLiteral("<b>x</b>"));
    EXPECT_EQ(memo.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(memo.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    // Typing changes nothing.
    memo.setFocus();
    QTest::keyClicks(&memo, QStringLiteral("typed"));
    QTest::keyClick(&memo, Qt::Key_Return);
    EXPECT_EQ(memo.Text(), QStringLiteral("<b>x</b>"));
    // A long line scrolls sideways once painted.
    memo.AppendLine(QByteArray(500, 'm'));
    // The scroll range may still be 0 right after the append, hence a wait instead of a direct
    // check.
    EXPECT_TRUE(QTest::qWaitFor([&] { return memo.horizontalScrollBar()->maximum() > 0; }));
}

TEST(LineMemo, SelectAllAndCopyGiveExactlyTheLines) {
    ui::LineMemo memo;
    memo.resize(300, 120);
    memo.show();
    memo.AppendLine("2026/12/21 08:05:09\t\tFrom:10.0.0.5\tPort:16520");
    memo.AppendLine("\x89\xb7\x93\x78 <b>x</b>");
    memo.setFocus();
    QTest::keyClick(&memo, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&memo, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(),
              QStringLiteral("2026/12/21 08:05:09\t\tFrom:10.0.0.5\tPort:16520\n温度 <b>x</b>"));
    // A partial selection copies its part.
    memo.SetSelection({0, 20}, {1, 2});
    // Columns count characters, not bytes. Column 20 is the second tab, after the 19 characters of
    // the time and the first tab; column 2 of the next line lies after two characters that take
    // four bytes.
    EXPECT_EQ(memo.SelectedText(), QStringLiteral("\tFrom:10.0.0.5\tPort:16520\n温度"));
}

TEST(LineMemo, MouseDragSelects) {
    ui::LineMemo memo;
    memo.resize(400, 120);
    memo.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&memo));
    memo.AppendLine("first line");
    memo.AppendLine("second line");
    QTest::qWait(ui::LineMemo::kRepaintMs * 2);
    QWidget* vp = memo.viewport();
    QTest::mousePress(vp, Qt::LeftButton, {}, QPoint(1, 3));
    // Built by hand so that it reports the left button as held during the move. An x of 390 is
    // meant to lie past the end of the text, so the selection takes in the whole last line.
    QMouseEvent move(QEvent::MouseMove, QPointF(390, 30), vp->mapToGlobal(QPointF(390, 30)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &move);
    QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(390, 30));
    EXPECT_EQ(memo.SelectedText(), QStringLiteral("first line\nsecond line"));
}

// The caret x of a column as the memo draws it, walked from the line's start:
// tabs go to the next multiple of 80, everything else by its width.
qreal SlowColumnX(const QFontMetricsF& fm, const QString& line, qsizetype column) {
    // Text between tabs is measured as one run, not character by character. A tab moves forward
    // even from a tab stop: from 30 to 80, and from exactly 80 to 160.
    qreal x = 0;
    qsizetype start = 0;
    for (qsizetype i = 0; i < column; ++i) {
        if (line[i] == u'\t') {
            x += fm.horizontalAdvance(line.mid(start, i - start));
            x = (std::floor(x / 80) + 1) * 80;
            start = i + 1;
        }
    }
    return x + fm.horizontalAdvance(line.mid(start, column - start));
}

TEST(LineMemo, ClickPlacesTheCaretAtTheNearestColumn) {
    ui::LineMemo memo;
    memo.resize(700, 80);
    memo.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&memo));
    const QByteArray bytes = "ab\t\x89\xb7\x93\x78 iiWW\t\tx<y>\x82\xa0" + QByteArray(40, 'm');
    memo.AppendLine(bytes);
    QTest::qWait(ui::LineMemo::kRepaintMs * 2);
    const QString line = memo.LineText(0);
    const QFontMetricsF fm(memo.font());
    QWidget* vp = memo.viewport();
    const int margin = 2;
    for (int x = 0; x < 690; x += 3) {
        SCOPED_TRACE(x);
        // The column whose caret x is nearest, first one on a tie to the right.
        qsizetype expected = line.size();
        // The border between two columns is the middle of their caret positions. With carets at 0
        // and 10, an x of 4 gives the left column and an x of 5 the right one.
        for (qsizetype i = 1; i <= line.size(); ++i) {
            if (x < (SlowColumnX(fm, line, i - 1) + SlowColumnX(fm, line, i)) / 2) {
                expected = i - 1;
                break;
            }
        }
        // The press is shifted by the margin, because SlowColumnX counts from the start of the
        // text.
        QTest::mousePress(vp, Qt::LeftButton, {}, QPoint(x + margin, 5));
        ASSERT_EQ(memo.SelectionStart(), (ui::LineMemo::Position{0, expected}));
    }
}

// A repaint decodes and draws only what lies left of the view's right edge,
// in parts. What shows must be what the whole line shows: a memo with 8 KiB
// lines (tabs, double-byte characters, narrow and wide letters) painted in
// parts of 7 bytes looks in its view exactly like one with only their first
// kilobyte painted whole, scrolled or not, with a selection or not; and it
// decodes about what the view shows, not the lines' length.
TEST(LineMemo, ALongLinePaintsOnlyWhatTheViewShows) {
    const QByteArray unit = "ab\t\x89\xb7\x93\x78 iiWW\t\tx<y>\x82\xa0\xe0\x40.";
    QByteArray whole;
    while (whole.size() + unit.size() <= 8192)
        whole += unit;
    const QByteArray start = whole.left(unit.size() * 48);
    ui::LineMemo parts;
    ui::LineMemo cut;
    parts.SetPaintPart(7);
    cut.SetPaintPart(1 << 20);
    for (ui::LineMemo* memo : {&parts, &cut}) {
        memo->resize(320, 120);
        memo->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(memo));
    }
    for (int i = 0; i < 3; ++i) {
        parts.AppendLine(whole);
        cut.AppendLine(start);
    }
    QTest::qWait(ui::LineMemo::kRepaintMs * 2);
    struct Case {
        int scroll;
        bool select;
    };
    for (const Case c :
         {Case{0, false}, Case{0, true}, Case{700, true}, Case{1500, true}, Case{1900, false}}) {
        SCOPED_TRACE(testing::Message()
                     << "scrolled " << c.scroll << (c.select ? ", selected" : ""));
        for (ui::LineMemo* memo : {&parts, &cut}) {
            if (c.select)
                memo->SetSelection({0, 7}, {2, 250});
            else
                memo->SetSelection({0, 0}, {0, 0});
            ASSERT_GE(memo->horizontalScrollBar()->maximum(), c.scroll);
            memo->horizontalScrollBar()->setValue(c.scroll);
        }
        const QImage a = parts.viewport()->grab().toImage();
        const QImage b = cut.viewport()->grab().toImage();
        ASSERT_FALSE(a.isNull());
        EXPECT_TRUE(a == b);
        // Three lines, each decoded up to a part past the right edge.
        const QFontMetricsF fm(parts.font());
        const qreal narrowest = fm.horizontalAdvance(u'i');
        EXPECT_LE(parts.PaintedBytes(), 3 * ((c.scroll + 320) / narrowest * 2 + 8));
    }
    // Painted as the program does (parts as wide as the view may need), the
    // long lines cost as many bytes as lines of a kilobyte.
    parts.SetPaintPart(0);
    cut.SetPaintPart(0);
    parts.horizontalScrollBar()->setValue(0);
    cut.horizontalScrollBar()->setValue(0);
    (void)parts.viewport()->grab();
    (void)cut.viewport()->grab();
    EXPECT_EQ(parts.PaintedBytes(), cut.PaintedBytes());
    EXPECT_LT(parts.PaintedBytes(), 3 * start.size());
}

TEST(LineMemo, ScreenReadersReadItsText) {
    ui::LineMemo memo;
    memo.AppendLine("one");
    memo.AppendLine("two");
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&memo);
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->state().readOnly);
    EXPECT_EQ(a->text(QAccessible::Value), QStringLiteral("one\ntwo"));
    QAccessibleTextInterface* t = a->textInterface();
    ASSERT_NE(t, nullptr);
    // Two words of three letters and the newline between them, so the second word starts at offset
    // 4.
    EXPECT_EQ(t->characterCount(), 7);
    EXPECT_EQ(t->text(4, 7), QStringLiteral("two"));
    t->setSelection(0, 4, 7);
    EXPECT_EQ(memo.SelectedText(), QStringLiteral("two"));
}

} // namespace
