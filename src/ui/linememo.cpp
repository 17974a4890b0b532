#include "ui/linememo.h"

#include "ui/caret.h"
#include "ui/linememoaccessible.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace ui {
namespace {

constexpr int kMargin = 2;
// Tab stops as in Qt's own text widgets.
constexpr qreal kTabWidth = ShapedLine::kTabWidth;

// The columns of a line's selected part run to here where the selection goes
// on past the line's end.
constexpr qsizetype kThroughEnd = std::numeric_limits<qsizetype>::max();

// Draws the rows of one repaint: a line's pieces at the view's horizontal
// offset, its selected columns on the highlight and drawn again in the
// highlight's text colour. Only pieces that reach into the view are drawn.
class RowPainter {
public:
    RowPainter(QWidget* viewport, const QFont& font, const QPalette& palette, int lineHeight,
               int dx)
        : painter_(viewport), fm_(font), pal_(palette), lh_(lineHeight), dx_(dx), left_(-dx),
          right_(viewport->width() - dx) {
        painter_.setPen(pal_.color(QPalette::Text));
    }

    // The right edge of the view in the line's x.
    qreal Right() const { return right_; }

    // The line in the row at y, its columns s0 to s1 selected (none when s0
    // >= s1; kThroughEnd: on through the end of the line).
    void PaintLine(const ShapedLine& line, int y, qsizetype s0, qsizetype s1) {
        const QString& text = line.Text();
        const qreal baseline = y + fm_.ascent();
        for (const ShapedLine::Piece& piece : line.Pieces()) {
            if (piece.x > right_)
                break;
            if (piece.x + piece.advance >= left_)
                PaintPiece(text, piece, y, baseline, s0, s1);
            if (piece.tab && piece.end >= s0 && piece.end < s1) {
                const qreal end = piece.x + piece.advance;
                Highlight(y, end, (std::floor(end / kTabWidth) + 1) * kTabWidth);
            }
        }
        if (line.Complete() && text.size() >= s0 && s1 == kThroughEnd && line.Reached() <= right_)
            Highlight(y, line.Reached(),
                      line.Reached() + fm_.horizontalAdvance(u' ')); // the selection goes on
    }

private:
    void PaintPiece(const QString& text, const ShapedLine::Piece& piece, int y, qreal baseline,
                    qsizetype s0, qsizetype s1) {
        const qsizetype p0 = std::max(s0, piece.begin);
        const qsizetype p1 = std::min(s1, piece.end);
        if (p0 >= p1) {
            Draw(text, piece, baseline);
            return;
        }
        const qreal sx0 = ColumnX(text, piece, p0);
        const qreal sx1 = ColumnX(text, piece, p1);
        Highlight(y, sx0, sx1);
        Draw(text, piece, baseline);
        // The selected part again in the highlight's text colour.
        painter_.save();
        painter_.setClipRect(QRectF(dx_ + sx0, y, sx1 - sx0, lh_), Qt::IntersectClip);
        painter_.setPen(pal_.color(QPalette::HighlightedText));
        Draw(text, piece, baseline);
        painter_.restore();
    }

    // The x of a column of the piece (piece.begin to piece.end).
    qreal ColumnX(const QString& text, const ShapedLine::Piece& piece, qsizetype column) const {
        if (column == piece.end)
            return piece.x + piece.advance;
        return piece.x + fm_.horizontalAdvance(text.sliced(piece.begin, column - piece.begin));
    }

    void Highlight(int y, qreal x0, qreal x1) {
        painter_.fillRect(QRectF(dx_ + x0, y, x1 - x0, lh_), pal_.brush(QPalette::Highlight));
    }

    void Draw(const QString& text, const ShapedLine::Piece& piece, qreal baseline) {
        if (piece.drawAsText) {
            painter_.drawText(QPointF(dx_ + piece.x, baseline),
                              text.sliced(piece.begin, piece.end - piece.begin));
            return;
        }
        const QPointF at(dx_ + piece.x, baseline - piece.ascent);
        for (const QGlyphRun& run : piece.glyphs)
            painter_.drawGlyphRun(at, run);
    }

    QPainter painter_;
    const QFontMetricsF fm_;
    const QPalette& pal_;
    const int lh_;
    const int dx_;
    // The part of a line's x range that is on screen.
    const qreal left_;
    const qreal right_;
};

} // namespace

LineMemo::LineMemo(QWidget* parent) : QAbstractScrollArea(parent) {
    InstallLineMemoAccessible();
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // With both bars always shown there is nothing to show or hide when a range
    // changes, yet the scroll area lays out and repaints both bars each time;
    // the line count changes with every refresh during a flood. If the slot
    // is not found (another Qt), the disconnect does nothing.
    for (QScrollBar* bar : {verticalScrollBar(), horizontalScrollBar()})
        QObject::disconnect(bar, SIGNAL(rangeChanged(int, int)), this,
                            SLOT(_q_showOrHideScrollBars()));
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    refresh_.setSingleShot(true);
    refresh_.setInterval(kRepaintMs);
    connect(&refresh_, &QTimer::timeout, this, &LineMemo::Refresh);
}

LineMemo::~LineMemo() = default;

void LineMemo::AppendLine(QByteArrayView bytes) {
    lines_.AppendLine(bytes);
    // Bytes and character width agree well enough in CP932 (a double-byte
    // character is about twice as wide); painted lines correct the estimate.
    const auto length = static_cast<quint32>(bytes.size());
    widestEstimate_ = std::max<qreal>(widestEstimate_, length * fontMetrics().averageCharWidth());
    ScheduleRefresh();
}

void LineMemo::RemoveFirstLine() {
    if (LineCount() == 0)
        return;
    lines_.RemoveFirstLine();
    auto shift = [](Position& p) {
        if (p.line > 0)
            --p.line;
        else
            p.column = 0;
    };
    // The first line left had no selected columns before the selection's
    // start moved to its column 0, so no line's highlight changes.
    shift(anchor_);
    shift(cursor_);
    if (LineCount() == 0) {
        Clear();
        return;
    }
    // Every line on screen moves up a row now, not at the next refresh:
    // what is on screen must always be what SyncView last brought it to.
    SyncView();
    ScheduleRefresh();
}

void LineMemo::Clear() {
    lines_.Clear();
    cache_.clear();
    // The width seen so far stays: a memo emptied by the line limit many times
    // a second would otherwise change its horizontal scroll range each time.
    anchor_ = cursor_ = {};
    selecting_ = false;
    follow_ = true;
    SyncView();
    ScheduleRefresh();
}

// A drag upwards or to the left puts cursor_ before anchor_, so readers of the selection take the
// ordered pair from here and SelectionEnd.
LineMemo::Position LineMemo::SelectionStart() const {
    return std::min(anchor_, cursor_);
}
LineMemo::Position LineMemo::SelectionEnd() const {
    return std::max(anchor_, cursor_);
}
bool LineMemo::HasSelection() const {
    return anchor_ != cursor_;
}

void LineMemo::SetSelection(Position anchor, Position cursor) {
    const Position from = SelectionStart();
    const Position to = SelectionEnd();
    anchor_ = anchor;
    cursor_ = cursor;
    SelectionChanged(from, to);
}

void LineMemo::SelectionChanged(Position from, Position to) {
    // A line's highlight depends on whether it lies between the selection's
    // start and end lines and on the columns of those two: only the lines
    // from the old start to the new one and from the old end to the new one
    // can look different.
    const bool had = from != to;
    const bool has = HasSelection();
    const Position a = SelectionStart();
    const Position b = SelectionEnd();
    if (had != has) {
        if (had)
            RepaintLines(from.line, to.line);
        else
            RepaintLines(a.line, b.line);
        return;
    }
    if (!has)
        return;
    if (from != a)
        RepaintLines(std::min(from.line, a.line), std::max(from.line, a.line));
    if (to != b)
        RepaintLines(std::min(to.line, b.line), std::max(to.line, b.line));
}

QString LineMemo::SelectedText() const {
    if (!HasSelection())
        return {};
    return lines_.Text(SelectionStart(), SelectionEnd());
}

void LineMemo::SelectAll() {
    if (LineCount() == 0)
        return;
    SetSelection({0, 0}, lines_.End());
    OfferSelection();
}

void LineMemo::Copy() const {
    // Without a selection the clipboard keeps what it has.
    if (HasSelection())
        QApplication::clipboard()->setText(SelectedText());
}

void LineMemo::ScheduleRefresh() {
    if (!refresh_.isActive())
        refresh_.start();
}

void LineMemo::Refresh() {
    wholeRepaint_ = false;
    UpdateScrollBars();
    if (follow_)
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    SyncView(); // also run by the scroll bar's move above
    const bool whole = wholeRepaint_;
    // Two whole repaints in a row, one refresh apart: a flood. The next
    // refresh waits longer, as long as the flood lasts; a refresh that moves
    // less goes back to the usual pace.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const bool flood = whole && now - lastWholeRefresh_ <= refresh_.interval() * 3 / 2;
    lastWholeRefresh_ = whole ? now : 0;
    refresh_.setInterval(flood ? kFloodRepaintMs : kRepaintMs);
}

// At least 1, because the result is used as a divisor for rows and mouse positions.
int LineMemo::LineHeight() const {
    return std::max(1, fontMetrics().lineSpacing());
}

int LineMemo::RowsOnScreen() const {
    // The rows a repaint draws: those the view shows, the last one in part,
    // and one more.
    return viewport()->height() / LineHeight() + 2;
}

LineMemo::Shown LineMemo::Now() const {
    const qsizetype top = verticalScrollBar()->value();
    const qsizetype shown = std::clamp<qsizetype>(LineCount() - top, 0, RowsOnScreen());
    return {lines_.NumberOf(top), lines_.NumberOf(top + shown), true};
}

void LineMemo::RepaintView() {
    QWidget* vp = viewport();
    vp->update();
    shown_ = Now();
    shown_.valid = vp->isVisible();
}

void LineMemo::SyncView() {
    QWidget* vp = viewport();
    // A hidden view is painted whole when shown; a minimised one keeps its
    // dirty region until it is restored, so pixels are not moved for it.
    if (!shown_.valid || !vp->isVisible() || window()->isMinimized()) {
        RepaintView();
        wholeRepaint_ = true;
        return;
    }
    const Shown now = Now();
    const int lh = LineHeight();
    const int width = vp->width();
    // The rows below the top margin scroll; the margin stays.
    const QRect rows(0, kMargin, width, vp->height() - kMargin);
    const qint64 by = now.top - shown_.top; // rows the lines move up
    if (rows.isEmpty() || std::abs(by) * lh >= rows.height()) {
        RepaintView();
        wholeRepaint_ = true;
        return;
    }
    // The rows r0 to r1 (exclusive), and one beside them on each side for
    // glyphs that reach over a row's edge.
    QRegion dirty;
    const auto addRows = [&](qint64 r0, qint64 r1) {
        const qint64 y0 = r0 <= 0 ? 0 : kMargin + (r0 - 1) * lh;
        const qint64 y1 = kMargin + (r1 + 1) * lh;
        dirty += QRect(0, static_cast<int>(y0), width,
                       static_cast<int>(std::min<qint64>(y1, vp->height()) - y0));
    };
    if (by != 0) {
        vp->scroll(0, static_cast<int>(-by * lh), rows);
        // Qt repaints what the scroll uncovered; with it the row beside it
        // and the margin, which a glyph of the first row may reach into.
        if (by > 0) {
            const qint64 uncovered = (rows.bottom() + 1 - by * lh - kMargin) / lh;
            addRows(uncovered, uncovered);
        } else {
            addRows(-by, -by);
        }
        dirty += QRect(0, 0, width, kMargin);
    }
    // A row now shows the line it showed before the scroll, or its line or
    // its emptiness changed: the rows between the old end and the new.
    const qint64 from = std::min(now.end, shown_.end) - now.top;
    const qint64 to = std::max(now.end, shown_.end) - now.top;
    if (from < to)
        addRows(from, to);
    dirty &= vp->rect();
    if (!dirty.isEmpty())
        vp->update(dirty);
    shown_ = now;
}

void LineMemo::RepaintLines(qsizetype first, qsizetype last) {
    QWidget* vp = viewport();
    const qsizetype top = verticalScrollBar()->value();
    const qsizetype r0 = std::max<qsizetype>(first - top - 1, 0);
    const qsizetype r1 = std::min<qsizetype>(last - top + 1, RowsOnScreen());
    if (r0 > r1)
        return;
    const int lh = LineHeight();
    const qsizetype y0 = r0 == 0 ? 0 : kMargin + r0 * lh;
    const qsizetype y1 = std::min<qsizetype>(kMargin + (r1 + 1) * lh, vp->height());
    if (y1 > y0)
        vp->update(QRect(0, static_cast<int>(y0), vp->width(), static_cast<int>(y1 - y0)));
}

void LineMemo::SetPaintPart(qsizetype bytes) {
    paintPart_ = bytes;
    cache_.clear();
    RepaintView();
}

const ShapedLine& LineMemo::Shaped(qsizetype index, qreal right) {
    const qint64 number = lines_.NumberOf(index);
    auto it = std::find_if(cache_.begin(), cache_.end(),
                           [&](const CachedLine& c) { return c.number == number; });
    if (it == cache_.end()) {
        cache_.push_back({number, {}});
        it = cache_.end() - 1;
    }
    if (!ascii_)
        ascii_ = std::make_unique<AsciiGlyphs>(font(), viewport());
    paintedBytes_ += it->shaped.Extend(lines_.Line(index), right, font(), viewport(),
                                       paintPart_ > 0 ? paintPart_ : kPaintPart, ascii_.get());
    return it->shaped;
}

// With a viewport 204 high and lines of 20, (204 - 4) / 20 = 10 rows fit, so 25 lines give a range
// of 0 to 15. Sideways, text 500 wide in a viewport of 300 gives 500 + 4 - 300 = 204. A shrinking
// range may pull the value down and so call scrollContentsBy.
void LineMemo::UpdateScrollBars() {
    const int rows = std::max(1, (viewport()->height() - 2 * kMargin) / LineHeight());
    const auto count = static_cast<int>(std::min<qsizetype>(LineCount(), INT_MAX));
    QScrollBar* v = verticalScrollBar();
    v->setRange(0, std::max(0, count - rows));
    v->setPageStep(rows);
    v->setSingleStep(1);
    QScrollBar* h = horizontalScrollBar();
    h->setRange(0,
                std::max(0, static_cast<int>(widestEstimate_) + 2 * kMargin - viewport()->width()));
    h->setPageStep(viewport()->width());
    h->setSingleStep(20);
}

void LineMemo::scrollContentsBy(int dx, int) {
    follow_ = verticalScrollBar()->value() >= verticalScrollBar()->maximum();
    if (dx != 0)
        RepaintView();
    else
        SyncView();
}

void LineMemo::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollBars();
    RepaintView();
}

void LineMemo::showEvent(QShowEvent* event) {
    QAbstractScrollArea::showEvent(event);
    RepaintView();
}

void LineMemo::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        cache_.clear();
        ascii_.reset();
        UpdateScrollBars();
        RepaintView();
    }
}

// For "ab", a tab and "c" with characters 10 wide, starts is 0, 3 and startX is 0, 80. An x of 60
// falls in the first piece and guesses column 2; the search returns 3, because 60 lies beyond the
// midpoint (20 + 80) / 2 = 50.
qsizetype LineMemo::ColumnAt(const QString& line, qreal x) const {
    // A column's x: tabs advance to the next multiple of kTabWidth, everything
    // else by its width in the font. Without walking the line for each: the
    // tab stops are found once, then a column's x is its piece's start plus
    // the width of the piece up to it, for the few columns a search asks.
    const QFontMetricsF fm(font());
    std::vector<qsizetype> starts{0}; // first column of each tab-separated piece
    std::vector<qreal> startX{0};
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i] == u'\t') {
            const qreal end =
                startX.back() + fm.horizontalAdvance(line.mid(starts.back(), i - starts.back()));
            startX.push_back((std::floor(end / kTabWidth) + 1) * kTabWidth);
            starts.push_back(i + 1);
        }
    }
    std::vector<std::pair<qsizetype, qreal>> known; // the columns measured so far
    const auto columnX = [&](qsizetype column) {
        for (const auto& [c, cx] : known)
            if (c == column)
                return cx;
        // The last piece that starts at or before column. The - 1 stays in range because starts
        // begins with 0 and column is never negative.
        const auto piece = std::upper_bound(starts.begin(), starts.end(), column) - 1;
        const qsizetype start = *piece;
        const qreal cx = startX[static_cast<size_t>(piece - starts.begin())] +
                         fm.horizontalAdvance(line.mid(start, column - start));
        known.emplace_back(column, cx);
        return cx;
    };
    // A guess from the characters' own widths in the piece under x (the
    // text's width may differ a little from their sum), which the search
    // then makes exact.
    const auto piece = std::upper_bound(startX.begin(), startX.end(), x) - startX.begin() - 1;
    qsizetype guess = line.size();
    if (piece >= 0) {
        const auto k = static_cast<size_t>(piece);
        // The piece ends before its tab; the last one ends with the line.
        const qsizetype end = k + 1 < starts.size() ? starts[k + 1] - 1 : line.size();
        qreal at = startX[k];
        guess = end;
        for (qsizetype i = starts[k]; i < end; ++i) {
            const qreal w = fm.horizontalAdvance(line[i]);
            if (x < at + w / 2) {
                guess = i;
                break;
            }
            at += w;
        }
    } else {
        // x lies left of the text.
        guess = 0;
    }
    return NearestColumn(line.size(), x, columnX, guess);
}

LineMemo::Position LineMemo::PositionAt(const QPoint& p) const {
    if (LineCount() == 0)
        return {};
    qsizetype line = verticalScrollBar()->value() + (p.y() - kMargin) / LineHeight();
    // Integer division rounds towards zero, so a y just above the text would still give the top
    // line. Taking the line before it lets a drag above the viewport scroll up.
    if (p.y() < kMargin)
        line = verticalScrollBar()->value() - 1;
    line = std::clamp<qsizetype>(line, 0, LineCount() - 1);
    const QString text = LineText(line);
    // Undoes the shift dx that paintEvent applies, giving x within the line's text.
    const qreal x = p.x() - kMargin + horizontalScrollBar()->value();
    return {line, ColumnAt(text, x)};
}

void LineMemo::EnsureVisible(Position p) {
    QScrollBar* v = verticalScrollBar();
    if (p.line < v->value())
        v->setValue(static_cast<int>(p.line));
    else if (p.line >= v->value() + v->pageStep())
        v->setValue(static_cast<int>(p.line - v->pageStep() + 1));
}

void LineMemo::paintEvent(QPaintEvent* event) {
    const int lh = LineHeight();
    RowPainter painter(viewport(), font(), palette(), lh, kMargin - horizontalScrollBar()->value());
    const qsizetype top = verticalScrollBar()->value();
    const int rows = RowsOnScreen();
    // The rows the region touches, and one beside them on each side whose
    // glyphs may reach into it (the painter clips to the region).
    const QRect area = event->rect();
    const int firstRow = std::max(0, (area.top() - kMargin) / lh - 1);
    const int lastRow = std::min(rows - 1, (area.bottom() - kMargin) / lh + 1);
    qreal widest = widestEstimate_;
    paintedBytes_ = 0;
    for (int row = firstRow; row <= lastRow && top + row < LineCount(); ++row) {
        const qsizetype index = top + row;
        // Only what lies left of the view's right edge is decoded, shaped and
        // drawn, so a repaint costs what the view shows, not the line's length.
        const ShapedLine& line = Shaped(index, painter.Right());
        const auto [s0, s1] = SelectedColumns(index);
        painter.PaintLine(line, kMargin + row * lh, s0, s1);
        widest = std::max(widest, line.Reached());
    }
    KeepShapedNear(top, rows);
    if (widest > widestEstimate_) {
        widestEstimate_ = widest;
        QMetaObject::invokeMethod(this, &LineMemo::UpdateScrollBars, Qt::QueuedConnection);
    }
}

std::pair<qsizetype, qsizetype> LineMemo::SelectedColumns(qsizetype index) const {
    const Position a = SelectionStart();
    const Position b = SelectionEnd();
    if (!HasSelection() || index < a.line || index > b.line)
        return {0, 0};
    // Through its end for a line before the selection's last.
    return {index == a.line ? a.column : 0, index == b.line ? b.column : kThroughEnd};
}

void LineMemo::KeepShapedNear(qsizetype top, int rows) {
    // Keep the lines on screen and those a row or a page away; the rest
    // would be shaped again if they came back.
    const qint64 keepFrom = lines_.NumberOf(top) - rows;
    const qint64 keepTo = lines_.NumberOf(top) + 2 * rows;
    std::erase_if(cache_,
                  [&](const CachedLine& c) { return c.number < keepFrom || c.number >= keepTo; });
}

void LineMemo::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const Position p = PositionAt(event->position().toPoint());
    SetSelection(event->modifiers() & Qt::ShiftModifier ? anchor_ : p, p);
    selecting_ = true;
}

void LineMemo::mouseMoveEvent(QMouseEvent* event) {
    if (!selecting_ || !(event->buttons() & Qt::LeftButton))
        return;
    SetSelection(anchor_, PositionAt(event->position().toPoint()));
    EnsureVisible(cursor_);
}

void LineMemo::mouseDoubleClickEvent(QMouseEvent* event) {
    // A double click selects the whole line under the mouse.
    const Position p = PositionAt(event->position().toPoint());
    if (LineCount() == 0)
        return;
    SetSelection({p.line, 0}, {p.line, LineText(p.line).size()});
}

void LineMemo::keyPressEvent(QKeyEvent* event) {
    // Copy and select all are matched as the platform's own key sequences, before single keys are
    // looked at.
    if (event->matches(QKeySequence::Copy)) {
        Copy();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        SelectAll();
        return;
    }
    QScrollBar* v = verticalScrollBar();
    // The keys scroll the view and leave the selection as it is. Steps go through the scroll bars,
    // so the sizes set in UpdateScrollBars apply: one line up or down, 20 pixels sideways.
    switch (event->key()) {
    case Qt::Key_Up: v->triggerAction(QAbstractSlider::SliderSingleStepSub); return;
    case Qt::Key_Down: v->triggerAction(QAbstractSlider::SliderSingleStepAdd); return;
    case Qt::Key_PageUp: v->triggerAction(QAbstractSlider::SliderPageStepSub); return;
    case Qt::Key_PageDown: v->triggerAction(QAbstractSlider::SliderPageStepAdd); return;
    case Qt::Key_Home:
        if (event->modifiers() & Qt::ControlModifier)
            v->setValue(0);
        else
            horizontalScrollBar()->setValue(0);
        return;
    case Qt::Key_End:
        if (event->modifiers() & Qt::ControlModifier)
            v->setValue(v->maximum());
        return;
    case Qt::Key_Left:
        horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
        return;
    case Qt::Key_Right:
        horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        return;
    default: QAbstractScrollArea::keyPressEvent(event);
    }
}

void LineMemo::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* copy = menu.addAction(QStringLiteral("コピー(&C)"), this, &LineMemo::Copy);
    copy->setShortcut(QKeySequence::Copy);
    copy->setEnabled(HasSelection());
    QAction* all = menu.addAction(QStringLiteral("すべて選択(&A)"), this, &LineMemo::SelectAll);
    all->setShortcut(QKeySequence::SelectAll);
    all->setEnabled(LineCount() > 0);
    // exec runs its own event loop, so lines may come and go while the menu is open. Copy and
    // SelectAll therefore check again for themselves.
    menu.exec(event->globalPos());
}

// A selection made with the mouse (a drag, a double click) or Ctrl+A is
// offered as the primary selection, as the line edits do.
void LineMemo::mouseReleaseEvent(QMouseEvent* event) {
    QAbstractScrollArea::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton)
        OfferSelection();
}

// Does nothing on platforms without a primary selection, and a plain click, which selects nothing,
// leaves the existing one in place.
void LineMemo::OfferSelection() const {
    QClipboard* clipboard = QApplication::clipboard();
    if (HasSelection() && clipboard->supportsSelection())
        clipboard->setText(SelectedText(), QClipboard::Selection);
}

} // namespace ui
