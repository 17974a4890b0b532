/*
 * Packs the bytes of lines end to end into big blocks and finds them again through spans of block,
 * offset and length. Removing the first line only moves an index, and its bytes stay in their
 * block until Clear(). Text is decoded anew at each request, so converting between offsets and
 * positions decodes the lines passed on the way.
 */
#include "ui/linestore.h"

#include "text/cp932.h"

#include <algorithm>
#include <cstring>

namespace ui {

void LineStore::AppendLine(QByteArrayView bytes) {
    const auto length = static_cast<quint32>(bytes.size());
    // A line never straddles two blocks, because Line() returns one contiguous view. With 100
    // bytes left, a line of 100 still fits and one of 101 opens a new block.
    if (blocks_.empty() || blockSize_ - blockUsed_ < length) {
        // A line longer than a block gets a block of its own size.
        blockSize_ = std::max(kBlockSize, length);
        blocks_.push_back(std::make_unique<char[]>(blockSize_));
        blockUsed_ = 0;
    }
    const auto block = static_cast<quint32>(blocks_.size() - 1);
    // An empty view may have a null data pointer, which memcpy must not be given.
    if (length)
        std::memcpy(blocks_.back().get() + blockUsed_, bytes.data(), length);
    lines_.push_back(Span{block, blockUsed_, length});
    blockUsed_ += length;
}

void LineStore::RemoveFirstLine() {
    if (LineCount() == 0)
        return;
    ++first_;
    // Unlike first_, this is not reset when spans are compacted, so line numbers stay stable.
    ++removed_;
    // The spans of removed lines go once they are half of all, so that each
    // removal costs constant time on average.
    if (first_ * 2 > static_cast<qsizetype>(lines_.size()) && first_ > 64) {
        // With 100 spans this first runs at the 65th removal.
        lines_.erase(lines_.begin(), lines_.begin() + first_);
        first_ = 0;
    }
}

void LineStore::Clear() {
    // Must come before lines_ and first_ are reset, as LineCount() reads both; cleared lines use
    // up their numbers.
    removed_ += LineCount();
    lines_.clear();
    first_ = 0;
    // Keep one block for the lines to come (at least kBlockSize long); give
    // the rest back.
    if (blocks_.size() > 1)
        blocks_.resize(1);
    blockSize_ = kBlockSize;
    blockUsed_ = 0;
}

QByteArray LineStore::LineBytes(qsizetype index) const {
    if (index < 0 || index >= LineCount())
        return {};
    return Line(index).toByteArray();
}

QString LineStore::LineText(qsizetype index) const {
    if (index < 0 || index >= LineCount())
        return {};
    return text::DecodeCp932(Line(index));
}

QString LineStore::Text() const {
    QString out;
    for (qsizetype i = 0; i < LineCount(); ++i) {
        if (i)
            out += u'\n';
        out += LineText(i);
    }
    return out;
}

QString LineStore::Text(TextPosition a, TextPosition b) const {
    QString out;
    for (qsizetype i = a.line; i <= b.line && i < LineCount(); ++i) {
        const QString line = LineText(i);
        const qsizetype from = i == a.line ? a.column : 0;
        const qsizetype to = i == b.line ? b.column : line.size();
        if (i != a.line)
            out += u'\n';
        out += line.mid(from, std::max<qsizetype>(0, to - from));
    }
    return out;
}

TextPosition LineStore::End() const {
    if (LineCount() == 0)
        return {};
    return {LineCount() - 1, LineText(LineCount() - 1).size()};
}

qsizetype LineStore::OffsetOf(TextPosition p) const {
    qsizetype offset = 0;
    for (qsizetype i = 0; i < p.line && i < LineCount(); ++i)
        offset += LineText(i).size() + 1;
    return offset + p.column;
}

TextPosition LineStore::PositionOf(qsizetype offset) const {
    for (qsizetype i = 0; i < LineCount(); ++i) {
        const qsizetype length = LineText(i).size();
        if (offset <= length || i + 1 == LineCount())
            return {i, std::clamp<qsizetype>(offset, 0, length)};
        offset -= length + 1;
    }
    return {};
}

} // namespace ui
