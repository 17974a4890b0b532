#include "ui/shapedline.h"

#include "text/cp932.h"

#include <QFontMetricsF>
#include <QTextLayout>
#include <QTextLine>
#include <QTextOption>

#include <cmath>

namespace ui {

qsizetype ShapedLine::Extend(QByteArrayView bytes, qreal right, const QFont& font,
                             QPaintDevice* device, qsizetype part) {
    qsizetype decoded = 0;
    while (!complete_ && x_ <= right) {
        if (next_ == text_.size()) {
            if (bytes_ == bytes.size()) {
                complete_ = true;
                break;
            }
            // The next part, never ending inside a double-byte character.
            qsizetype end = bytes_;
            while (end < bytes.size() && end - bytes_ < part)
                end += text::IsLeadByte(static_cast<unsigned char>(bytes[end])) &&
                               end + 1 < bytes.size()
                           ? 2
                           : 1;
            text_ += text::DecodeCp932(bytes.sliced(bytes_, end - bytes_));
            decoded += end - bytes_;
            bytes_ = end;
            continue;
        }
        const qsizetype tab = text_.indexOf(u'\t', next_);
        Piece piece;
        piece.begin = next_;
        piece.end = tab >= 0 ? tab : text_.size();
        piece.x = x_;
        piece.tab = tab >= 0;
        if (piece.end > piece.begin) {
            // One layout shapes the piece for both its width and its glyphs.
            QTextLayout layout(text_.sliced(piece.begin, piece.end - piece.begin), font, device);
            QTextOption option;
            option.setWrapMode(QTextOption::NoWrap);
            layout.setTextOption(option);
            layout.setCacheEnabled(true); // else glyphRuns() shapes the text again
            layout.beginLayout();
            QTextLine line = layout.createLine();
            line.setLineWidth(1e6);
            layout.endLayout();
            if (line.isValid() && line.textLength() == piece.end - piece.begin) {
                piece.advance = line.horizontalAdvance();
                piece.ascent = line.ascent();
                piece.glyphs = line.glyphRuns();
            } else {
                // A character that starts a new line in a layout (a line or
                // paragraph separator) is drawn as the painter draws a string.
                piece.drawAsText = true;
                piece.advance =
                    QFontMetricsF(font, device)
                        .horizontalAdvance(text_.sliced(piece.begin, piece.end - piece.begin));
            }
        }
        x_ += piece.advance;
        if (piece.tab) {
            x_ = (std::floor(x_ / kTabWidth) + 1) * kTabWidth;
            next_ = tab + 1;
        } else {
            next_ = piece.end;
        }
        pieces_.push_back(std::move(piece));
    }
    return decoded;
}

} // namespace ui
