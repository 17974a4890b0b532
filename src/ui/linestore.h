#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

#include <compare>
#include <memory>
#include <vector>

namespace ui {

// A place in a store's text: a line and a column in its decoded text.
struct TextPosition {
    qsizetype line = 0;
    qsizetype column = 0;
    friend bool operator==(const TextPosition&, const TextPosition&) = default;
    friend auto operator<=>(const TextPosition&, const TextPosition&) = default;
};

// The lines of a memo, without a widget: each line's CP932 bytes kept in
// large blocks (about 12 bytes of bookkeeping per line) and decoded only when
// asked. Appending a line and removing the first cost constant time (amortised),
// emptying gives back all blocks but one. Each line also has a number, counted
// from the first line ever added, that never names another line.
//
//   ui::LineStore store;
//   store.AppendLine("first");
//   store.AppendLine("\x89\xb7\x93\x78"); // 温度
//   store.LineText(1);                     // u"温度"
//   store.Text({0, 2}, {1, 1});            // u"rst\n温"
//   store.RemoveFirstLine();
//   store.NumberOf(0);                     // 1
class LineStore {
public:
    LineStore() = default;
    Q_DISABLE_COPY_MOVE(LineStore)

    void AppendLine(QByteArrayView cp932);
    void RemoveFirstLine();
    void Clear();

    qsizetype LineCount() const { return static_cast<qsizetype>(lines_.size()) - first_; }
    // The bytes of line index (0 <= index < LineCount()), valid until the
    // store changes.
    QByteArrayView Line(qsizetype index) const {
        const Span& s = lines_[static_cast<size_t>(first_ + index)];
        return QByteArrayView(blocks_[s.block].get() + s.offset, s.length);
    }
    // Lines removed since the first was added; line index is number
    // Removed() + index.
    qint64 Removed() const { return removed_; }
    qint64 NumberOf(qsizetype index) const { return removed_ + index; }

    // A copy of a line's bytes, and its decoded text; empty out of range.
    QByteArray LineBytes(qsizetype index) const;
    QString LineText(qsizetype index) const;
    // Every line, decoded, each followed by "\n" but the last.
    QString Text() const;
    // The text from one position to another (from <= to), lines joined by "\n".
    QString Text(TextPosition from, TextPosition to) const;
    // The end of the last line ({0, 0} when empty).
    TextPosition End() const;

    // Character offsets into Text() (line breaks count one) and back; an
    // offset beyond a line's end is its end, beyond the text the text's end.
    qsizetype OffsetOf(TextPosition p) const;
    TextPosition PositionOf(qsizetype offset) const;

private:
    struct Span {
        quint32 block;
        quint32 offset;
        quint32 length;
    };
    static constexpr quint32 kBlockSize = 256 * 1024;
    std::vector<std::unique_ptr<char[]>> blocks_;
    quint32 blockSize_ = 0; // of the last block
    quint32 blockUsed_ = 0; // bytes used in the last block
    std::vector<Span> lines_;
    qsizetype first_ = 0; // lines removed from the front, not yet compacted
    qint64 removed_ = 0;
};

} // namespace ui
