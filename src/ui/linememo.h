#pragma once

#include "ui/linestore.h"
#include "ui/shapedline.h"

#include <QAbstractScrollArea>
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QTimer>

#include <memory>
#include <utility>
#include <vector>

namespace ui {

// A read-only line view for floods of text: its lines are a LineStore (their
// CP932 bytes in large blocks, decoded only when painted), repainted at most
// every kRepaintMs however fast lines arrive. A repaint scrolls the pixels already on screen and
// paints only the rows whose line changed; the lines on screen stay shaped between repaints, so a
// row painted again costs its drawing only. It never wraps, shows both scroll bars, and its line
// count is the number of lines added. Lines are plain text: "<b>x</b>" shows those characters. The
// operator can select (mouse, Shift+arrows, Ctrl+A) and copy (Ctrl+C, context menu); screen readers
// get its text like a read-only edit.
//
//   ui::LineMemo memo;
//   memo.AppendLine("2026/12/21 08:05:09\t\tFrom:10.0.0.5");
//   memo.AppendLine("<UECS ver=\"1.00-E10\">...</UECS>");
//   memo.LineCount(); // 2
class LineMemo : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit LineMemo(QWidget* parent = nullptr);
    ~LineMemo() override;

    void AppendLine(QByteArrayView cp932);
    void RemoveFirstLine();
    void Clear();

    qsizetype LineCount() const { return lines_.LineCount(); }
    QByteArray LineBytes(qsizetype index) const { return lines_.LineBytes(index); }
    QString LineText(qsizetype index) const { return lines_.LineText(index); }
    // Every line, decoded, each followed by "\n" but the last.
    QString Text() const { return lines_.Text(); }
    const LineStore& Lines() const { return lines_; }

    bool HasSelection() const;
    QString SelectedText() const;
    void SelectAll();
    void Copy() const;

    // A position in the text: a line and a column in its decoded text.
    using Position = TextPosition;
    Position SelectionStart() const;
    Position SelectionEnd() const;
    void SetSelection(Position anchor, Position cursor);

    static constexpr int kRepaintMs = 50;
    // While every refresh replaces the whole view (lines come faster than a
    // page per kRepaintMs, too fast to read), it is repainted at most this
    // often: the same picture of a flood at a fraction of the cost.
    static constexpr int kFloodRepaintMs = 200;

    // Bytes of memo lines the last repaint decoded (for tests and benchmarks):
    // a line stays decoded while it is on screen, so only lines new to the
    // screen, or parts of lines newly scrolled into view, count.
    qsizetype PaintedBytes() const { return paintedBytes_; }
    // Decode lines in parts of this many bytes when painting, rather than
    // kPaintPart (0); for tests. Lines already decoded are decoded again.
    void SetPaintPart(qsizetype bytes);
    static constexpr qsizetype kPaintPart = 128;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void showEvent(QShowEvent* event) override;

private:
    // What the view shows, by line number counted from the first line ever
    // added (a number never names another line): lines [top, end) from its
    // first row down, empty rows below them.
    struct Shown {
        qint64 top = 0;
        qint64 end = 0;
        bool valid = false; // false: what is on screen is not known
    };
    struct CachedLine {
        qint64 number;
        ShapedLine shaped;
    };
    void ScheduleRefresh();
    void Refresh();
    void UpdateScrollBars();
    int LineHeight() const;
    int RowsOnScreen() const;
    Shown Now() const;
    // Brings the screen to what the view should show: scrolls the pixels of
    // lines still on screen and repaints the rows whose line changed.
    // Brings the view to the lines shown now (wholeRepaint_ set where it
    // repaints it whole).
    void SyncView();
    // The whole view repaints.
    void RepaintView();
    // Repaints the rows of lines first to last (indexes), where on screen.
    void RepaintLines(qsizetype first, qsizetype last);
    // Repaints the lines whose highlight differs from that of the selection
    // from..to (as SelectionStart() and SelectionEnd() were).
    void SelectionChanged(Position from, Position to);
    // Line index shaped as far right as right (kept in cache_ between repaints).
    const ShapedLine& Shaped(qsizetype index, qreal right);
    // The columns of line index that the selection covers, from first to
    // second (second past any column where it goes on through the line's end).
    std::pair<qsizetype, qsizetype> SelectedColumns(qsizetype index) const;
    // Drops the shaped lines more than a page away from the view at top.
    void KeepShapedNear(qsizetype top, int rows);
    qsizetype ColumnAt(const QString& line, qreal x) const;
    Position PositionAt(const QPoint& viewportPoint) const;
    void EnsureVisible(Position p);
    // Offers the selection as the X11 primary selection (middle-click paste).
    void OfferSelection() const;

    LineStore lines_;
    qreal widestEstimate_ = 0;
    Position anchor_;
    Position cursor_;
    bool selecting_ = false;
    bool follow_ = true; // keep the last line in view as lines arrive
    qsizetype paintedBytes_ = 0;
    qsizetype paintPart_ = 0;
    Shown shown_;
    std::vector<CachedLine> cache_;      // the lines on screen, shaped
    std::unique_ptr<AsciiGlyphs> ascii_; // of font(), made at the first paint
    QTimer refresh_;
    qint64 lastWholeRefresh_ = 0; // ms of the last refresh that repainted the view whole
    bool wholeRepaint_ = false;
};

} // namespace ui
