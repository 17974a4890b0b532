#include "ui/shapedline.h"

#include "text/cp932.h"

#include <QFontMetricsF>
#include <QTextLayout>
#include <QTextLine>
#include <QTextOption>

#include <cmath>

namespace ui {
namespace {

// One line of text laid out as the memo does, shaped once.
struct Laid {
    QTextLayout layout;
    QTextLine line;
    Laid(const QString& text, const QFont& font, QPaintDevice* device)
        : layout(text, font, device) {
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        layout.setTextOption(option);
        layout.setCacheEnabled(true); // else glyphRuns() shapes the text again
        layout.beginLayout();
        line = layout.createLine();
        line.setLineWidth(1e6);
        layout.endLayout();
    }
};

} // namespace

AsciiGlyphs::AsciiGlyphs(const QFont& font, QPaintDevice* device) {
    constexpr int n = kLast - kFirst + 1;
    // Every ordered pair of the characters once (a de Bruijn sequence): the
    // Lyndon words of length 1 and 2 in order, then the first again.
    QString pairs;
    for (int a = 0; a < n; ++a) {
        pairs += QChar(kFirst + a);
        for (int b = a + 1; b < n; ++b) {
            pairs += QChar(kFirst + a);
            pairs += QChar(kFirst + b);
        }
    }
    pairs += QChar(kFirst);
    const Laid laid(pairs, font, device);
    if (!laid.line.isValid() || laid.line.textLength() != pairs.size())
        return;
    // Qt shapes long text in items of a few thousand characters, each a run.
    const QList<QGlyphRun> runs = laid.line.glyphRuns();
    if (runs.isEmpty())
        return;
    raw_ = runs[0].rawFont();
    QList<quint32> shapedGlyphs;
    QList<QPointF> shapedPositions;
    for (const QGlyphRun& run : runs) {
        if (run.rawFont() != raw_ || run.flags() != QGlyphRun::GlyphRunFlags())
            return;
        shapedGlyphs += run.glyphIndexes();
        shapedPositions += run.positions();
    }
    QString chars;
    for (int c = 0; c < n; ++c)
        chars += QChar(kFirst + c);
    const QList<quint32> glyphs = raw_.glyphIndexesForString(chars);
    const QList<QPointF> advances = raw_.advancesForGlyphIndexes(glyphs);
    if (glyphs.size() != n || advances.size() != n)
        return;
    for (int c = 0; c < n; ++c) {
        glyph_[c] = glyphs[c];
        advance_[c] = advances[c].x();
    }
    ascent_ = laid.line.ascent();
    // What the table gives must be what shaping gave, glyph for glyph.
    QGlyphRun mine;
    const qreal width = Layout(pairs, mine);
    usable_ = width == laid.line.horizontalAdvance() && mine.glyphIndexes() == shapedGlyphs &&
              mine.positions() == shapedPositions;
}

bool AsciiGlyphs::Covers(QStringView text) {
    for (const QChar c : text)
        if (c.unicode() < kFirst || c.unicode() > kLast)
            return false;
    return true;
}

qreal AsciiGlyphs::Layout(QStringView text, QGlyphRun& run) const {
    QList<quint32> glyphs(text.size());
    QList<QPointF> positions(text.size());
    qreal x = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const int c = text[i].unicode() - kFirst;
        glyphs[i] = glyph_[c];
        positions[i] = QPointF(x, ascent_);
        x += advance_[c];
    }
    run.setRawFont(raw_);
    run.setGlyphIndexes(glyphs);
    run.setPositions(positions);
    return x;
}

qsizetype ShapedLine::Extend(QByteArrayView bytes, qreal right, const QFont& font,
                             QPaintDevice* device, qsizetype part, const AsciiGlyphs* ascii) {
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
        const QStringView view = QStringView(text_).sliced(piece.begin, piece.end - piece.begin);
        if (!view.isEmpty() && ascii && ascii->Usable() && AsciiGlyphs::Covers(view)) {
            QGlyphRun run;
            piece.advance = ascii->Layout(view, run);
            piece.ascent = ascii->Ascent();
            piece.glyphs.append(run);
        } else if (!view.isEmpty()) {
            // One layout shapes the piece for both its width and its glyphs.
            const Laid laid(view.toString(), font, device);
            const QTextLine& line = laid.line;
            if (line.isValid() && line.textLength() == piece.end - piece.begin) {
                piece.advance = line.horizontalAdvance();
                piece.ascent = line.ascent();
                piece.glyphs = line.glyphRuns();
            } else {
                // A character that starts a new line in a layout (a line or
                // paragraph separator) is drawn as the painter draws a string.
                piece.drawAsText = true;
                piece.advance = QFontMetricsF(font, device).horizontalAdvance(view.toString());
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
