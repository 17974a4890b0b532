// The memo repaints only what changed: it scrolls the pixels already on screen
// and paints the rows whose line changed. What ends up on screen must be what
// a full repaint of a fresh memo with the same lines shows.
#include "support/windowfont.h"
#include "ui/linememo.h"

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QPaintEvent>
#include <QPixmap>
#include <QRegion>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The viewport's pixels as the window's backing store holds them: what the
// partial repaints and scrolls left there.
QImage OnScreen(ui::LineMemo& memo) {
    // grabWindow takes window coordinates, hence the mapping. QWidget::grab() would not do here:
    // it paints the widget anew and would hide a row that the partial repaints left wrong. RGB32
    // puts both pictures in one format, so that == compares colours alone.
    QWidget* vp = memo.viewport();
    const QRect r(vp->mapTo(memo.window(), QPoint(0, 0)), vp->size());
    const QPixmap p =
        memo.screen()->grabWindow(memo.window()->winId(), r.x(), r.y(), r.width(), r.height());
    return p.toImage().convertToFormat(QImage::Format_RGB32);
}

// A full repaint of a new memo holding the same lines, scrolled and selected
// the same way.
QImage FreshRender(ui::LineMemo& memo) {
    ui::LineMemo fresh;
    fresh.setFont(memo.font());
    fresh.resize(memo.size());
    for (qsizetype i = 0; i < memo.LineCount(); ++i)
        fresh.AppendLine(memo.LineBytes(i));
    fresh.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&fresh));
    QTest::qWait(ui::LineMemo::kRepaintMs * 2);
    // A scroll bar cuts a value down to its maximum, so a range still too short would scroll the
    // fresh memo less far and make the pictures differ for the wrong reason. That is why the memo
    // is shown and given time to paint before this.
    EXPECT_GE(fresh.horizontalScrollBar()->maximum(), memo.horizontalScrollBar()->value());
    fresh.verticalScrollBar()->setValue(memo.verticalScrollBar()->value());
    fresh.horizontalScrollBar()->setValue(memo.horizontalScrollBar()->value());
    fresh.SetSelection(memo.SelectionStart(), memo.SelectionEnd());
    return fresh.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Counts the viewport's paint events and the rows' area they cover.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* w) { w->installEventFilter(this); }
    int paints = 0;
    // United, not added up: a row painted twice counts once here, while paints counts both events.
    QRegion painted;
    void Reset() {
        paints = 0;
        painted = {};
    }
    // Returning false passes the event on; true would swallow it and the viewport would not be
    // painted.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) {
            ++paints;
            painted += static_cast<QPaintEvent*>(e)->region();
        }
        return false;
    }
};

// The rectangles of a QRegion don't overlap, so their areas add up to the region's: two rows of
// 360 by 15 give 10800.
qint64 Area(const QRegion& r) {
    qint64 a = 0;
    for (const QRect& x : r)
        a += qint64(x.width()) * x.height();
    return a;
}

QByteArray Line(int i) {
    // Tabs, double-byte characters (温度, あ), markup-like text, and every
    // seventh line long enough to scroll sideways.
    QByteArray line = "2026/12/21 08:05:" + QByteArray::number(10 + i % 50) + "\t\tFrom:10.0.0." +
                      QByteArray::number(i % 256) + "\tPort:16520 \x89\xb7\x93\x78 <b>" +
                      QByteArray::number(i) + "</b>\x82\xa0";
    if (i % 7 == 3)
        line += QByteArray(300, 'W') + "\t" + QByteArray(200, 'i');
    return line;
}

using testing_support::WindowFont;

TEST(LineMemoPaint, PartialRepaintsShowWhatAFullRepaintShows) {
    ui::LineMemo memo;
    memo.setFont(WindowFont());
    memo.resize(360, 170);
    memo.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&memo));
    int next = 0;
    const auto append = [&](int n) {
        for (int i = 0; i < n; ++i)
            memo.AppendLine(Line(next++));
    };
    QScrollBar* v = memo.verticalScrollBar();
    QScrollBar* h = memo.horizontalScrollBar();
    struct Step {
        const char* what;
        std::function<void()> act;
    };
    // The steps run in order on one memo, each starting from the scroll position, lines and
    // selection the last one left, so moving or removing one changes what the later ones test. The
    // lambdas read the scroll bars when they run, not when the table is built.
    const Step steps[] = {
        {"a few lines into an empty view", [&] { append(3); }},
        {"more, until the view scrolls", [&] { append(9); }},
        {"one line, scrolled in", [&] { append(1); }},
        {"two lines, one at a time",
         [&] {
             // The wait lets the first line reach the screen before the second comes; without it
             // both could share one repaint.
             append(1);
             QTest::qWait(ui::LineMemo::kRepaintMs * 2);
             append(1);
         }},
        {"more than a page", [&] { append(40); }},
        {"scrolled up three rows", [&] { v->setValue(v->value() - 3); }},
        {"lines added while scrolled up", [&] { append(5); }},
        {"a selection over lines",
         [&] {
             memo.SetSelection({v->value() + 1, 4}, {v->value() + 3, 9});
         }},
        {"the selection extended by the mouse",
         [&] {
             // The move event is built by hand to carry the left button as held down, which makes
             // it part of a drag.
             QWidget* vp = memo.viewport();
             const QPoint to(200, vp->height() - 30);
             QMouseEvent move(QEvent::MouseMove, QPointF(to), vp->mapToGlobal(QPointF(to)),
                              Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
             QTest::mousePress(vp, Qt::LeftButton, {}, QPoint(30, 20));
             QApplication::sendEvent(vp, &move);
             QTest::mouseRelease(vp, Qt::LeftButton, {}, to);
         }},
        {"the selection's start moved, its end kept",
         [&] {
             memo.SetSelection({v->value() + 2, 1}, memo.SelectionEnd());
         }},
        {"the selection's end moved back",
         [&] {
             memo.SetSelection(memo.SelectionStart(),
                               {memo.SelectionEnd().line - 1, memo.SelectionEnd().column + 3});
         }},
        {"scrolled down a row", [&] { v->setValue(v->value() + 1); }},
        {"back at the end, lines scroll in under the selection",
         [&] {
             v->setValue(v->maximum());
             append(2);
         }},
        {"scrolled sideways", [&] { h->setValue(400); }},
        {"lines added while scrolled sideways", [&] { append(3); }},
        {"first lines removed",
         [&] {
             memo.RemoveFirstLine();
             memo.RemoveFirstLine();
         }},
        {"first line removed while scrolled up",
         [&] {
             h->setValue(0);
             v->setValue(v->value() - 4);
             memo.RemoveFirstLine();
         }},
        {"the selection cleared", [&] { memo.SetSelection({}, {}); }},
        {"emptied", [&] { memo.Clear(); }},
        {"emptied, then lines",
         [&] {
             // The wait puts the four lines on screen first. Clear and the two new lines then
             // follow with no wait between them, so one repaint may have to cover both.
             append(4);
             QTest::qWait(ui::LineMemo::kRepaintMs * 2);
             memo.Clear();
             append(2);
         }},
        {"resized",
         [&] {
             append(20);
             memo.resize(300, 220);
         }},
        {"one line more after the resize", [&] { append(1); }},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        QTest::qWait(ui::LineMemo::kRepaintMs * 3);
        // The screen is read first, since FreshRender opens another window and runs the event
        // loop.
        const QImage shown = OnScreen(memo);
        const QImage fresh = FreshRender(memo);
        ASSERT_FALSE(shown.isNull());
        ASSERT_EQ(shown.size(), fresh.size());
        EXPECT_TRUE(shown == fresh);
    }
}

// Lines added at the end while the view follows them move what is on screen
// up and paint only the rows they newly take; lines added out of view, or to
// a hidden memo, paint nothing.
TEST(LineMemoPaint, PaintsOnlyWhatChanged) {
    ui::LineMemo memo;
    memo.resize(360, 170);
    memo.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&memo));
    for (int i = 0; i < 30; ++i)
        memo.AppendLine(Line(i));
    QTest::qWait(ui::LineMemo::kRepaintMs * 3);
    PaintCounter counter(memo.viewport());
    const int lh = memo.fontMetrics().lineSpacing();
    const qint64 viewArea = qint64(memo.viewport()->width()) * memo.viewport()->height();
    struct Case {
        const char* what;
        int lines;
        int scrolledUp; // rows
        bool hidden;
        // An upper bound, not an exact count: the lines added plus three where the view follows
        // the end, 0 where no paint event may come at all.
        int maxRows; // rows of the view that may be painted
    };
    const Case cases[] = {
        {"one line at the end", 1, 0, false, 4},
        {"three lines at the end", 3, 0, false, 6},
        {"lines below a view scrolled up", 20, 5, false, 0},
        {"lines added to a hidden memo", 20, 0, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The maximum is read anew for each case because the earlier ones added lines. The wait
        // lets the scroll's own repaint finish before the counter is reset.
        memo.verticalScrollBar()->setValue(memo.verticalScrollBar()->maximum() - c.scrolledUp);
        QTest::qWait(ui::LineMemo::kRepaintMs * 3);
        if (c.hidden)
            memo.hide();
        counter.Reset();
        for (int i = 0; i < c.lines; ++i)
            memo.AppendLine(Line(100 + i));
        QTest::qWait(ui::LineMemo::kRepaintMs * 3);
        const qint64 area = Area(counter.painted);
        EXPECT_LE(area, qint64(c.maxRows) * lh * memo.viewport()->width())
            << area << " of " << viewArea;
        // The area alone would let through a paint event with an empty region.
        if (c.maxRows == 0)
            EXPECT_EQ(counter.paints, 0);
        // Lines added while hidden must still turn up once the memo is shown again, and look as in
        // a fresh memo.
        if (c.hidden) {
            memo.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&memo));
            QTest::qWait(ui::LineMemo::kRepaintMs * 3);
            EXPECT_TRUE(OnScreen(memo) == FreshRender(memo));
        }
    }
}

} // namespace
