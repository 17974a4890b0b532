#pragma once

#include <QAbstractScrollArea>
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QTimer>

#include <memory>
#include <vector>

namespace ui {

// A read-only line view for floods of text: lines are kept as their CP932
// bytes in large blocks (about 12 bytes of bookkeeping per line), decoded only
// when painted, and repainted at most every kRepaintMs however fast lines
// arrive. It never wraps, shows both scroll bars, and its line count is the
// number of lines added. Lines are plain text: "<b>x</b>" shows those
// characters. The operator can select (mouse, Shift+arrows, Ctrl+A) and copy
// (Ctrl+C, context menu); screen readers get its text like a read-only edit.
//
//   ui::LineMemo memo;
//   memo.AppendLine("2026/12/21 08:05:09\t\tFrom:10.0.0.5\tPort:16520");
//   memo.LineCount(); // 1
class LineMemo : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit LineMemo(QWidget* parent = nullptr);
    ~LineMemo() override;

    void AppendLine(QByteArrayView cp932);
    void RemoveFirstLine();
    void Clear();

    qsizetype LineCount() const { return static_cast<qsizetype>(lines_.size()) - first_; }
    QByteArray LineBytes(qsizetype index) const;
    QString LineText(qsizetype index) const;
    // Every line, decoded, each followed by "\n" but the last.
    QString Text() const;

    bool HasSelection() const;
    QString SelectedText() const;
    void SelectAll();
    void Copy() const;

    // A position in the text: a line and a column in its decoded text.
    struct Position {
        qsizetype line = 0;
        qsizetype column = 0;
        friend bool operator==(const Position&, const Position&) = default;
        friend auto operator<=>(const Position&, const Position&) = default;
    };
    Position SelectionStart() const;
    Position SelectionEnd() const;
    void SetSelection(Position anchor, Position cursor);

    static constexpr int kRepaintMs = 50;

    // Bytes of memo lines the last repaint decoded (for tests and benchmarks).
    qsizetype PaintedBytes() const { return paintedBytes_; }
    // Decode lines in parts of this many bytes when painting, rather than as
    // much as the view's width may need at once (0); for tests.
    void SetPaintPart(qsizetype bytes) { paintPart_ = bytes; }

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

private:
    struct Span {
        quint32 block;
        quint32 offset;
        quint32 length;
    };
    QByteArrayView View(qsizetype index) const;
    void ScheduleRefresh();
    void Refresh();
    void UpdateScrollBars();
    int LineHeight() const;
    qreal ColumnX(const QString& line, qsizetype column) const;
    qsizetype ColumnAt(const QString& line, qreal x) const;
    Position PositionAt(const QPoint& viewportPoint) const;
    void EnsureVisible(Position p);
    // Offers the selection as the X11 primary selection (middle-click paste).
    void OfferSelection() const;

    static constexpr quint32 kBlockSize = 256 * 1024;
    std::vector<std::unique_ptr<char[]>> blocks_;
    quint32 blockUsed_ = kBlockSize; // bytes used in the last block
    std::vector<Span> lines_;
    qsizetype first_ = 0; // lines removed from the front, not yet compacted
    qreal widestEstimate_ = 0;
    Position anchor_;
    Position cursor_;
    bool selecting_ = false;
    bool follow_ = true; // keep the last line in view as lines arrive
    qsizetype paintedBytes_ = 0;
    qsizetype paintPart_ = 0;
    QTimer refresh_;
};

} // namespace ui
