#pragma once

#include <QByteArrayView>
#include <QFont>
#include <QGlyphRun>
#include <QList>
#include <QRawFont>
#include <QString>
#include <QStringView>

#include <vector>

class QPaintDevice;

namespace ui {

// Glyphs and advances of the printable ASCII characters in one font, for
// text that needs no shaping: used only where the font's own shaping of every
// pair of them (kerning, ligatures, spacing) gives exactly these glyphs at
// these positions, which Usable() tells.
class AsciiGlyphs {
public:
    AsciiGlyphs(const QFont& font, QPaintDevice* device);
    bool Usable() const { return usable_; }
    // Whether every character of text is one of them.
    static bool Covers(QStringView text);
    // The glyphs of text (Covers(text)) on a baseline at y ascent; returns the advance.
    qreal Layout(QStringView text, QGlyphRun& run) const;
    qreal Ascent() const { return ascent_; }

private:
    static constexpr char16_t kFirst = 0x20;
    static constexpr char16_t kLast = 0x7e;
    QRawFont raw_;
    quint32 glyph_[kLast - kFirst + 1] = {};
    qreal advance_[kLast - kFirst + 1] = {};
    qreal ascent_ = 0;
    bool usable_ = false;
};

// The left part of one memo line, decoded from its CP932 bytes and shaped
// once, as far right as a view has needed it so far: the line's text in
// pieces that end at a tab or at the end of a decoded part, each at its x
// (tabs advance to the next multiple of kTabWidth) with its glyphs. Parts are
// decoded part bytes at a time, so where pieces break depends only on the
// bytes, never on how wide the view was when they were shaped.
//
//   ui::ShapedLine line;
//   line.Extend("a\tb", 500, font, device, 128); // pieces "a" at 0, "b" at 80
//   line.Complete(); // true
class ShapedLine {
public:
    static constexpr qreal kTabWidth = 80;

    struct Piece {
        qsizetype begin = 0; // columns of Text()
        qsizetype end = 0;
        qreal x = 0;
        qreal advance = 0;
        bool tab = false;        // a tab follows at column end
        bool drawAsText = false; // glyphs could not be laid out on one line
        qreal ascent = 0;        // of the glyphs' line, whose baseline they hold
        QList<QGlyphRun> glyphs;
    };

    // Decodes and shapes more of bytes (the same line's bytes each time) until
    // its pieces reach past right or the line ends; returns the bytes decoded.
    // Pieces of printable ASCII take their glyphs from ascii where it is usable.
    qsizetype Extend(QByteArrayView bytes, qreal right, const QFont& font, QPaintDevice* device,
                     qsizetype part, const AsciiGlyphs* ascii = nullptr);

    const QString& Text() const { return text_; }
    const std::vector<Piece>& Pieces() const { return pieces_; }
    // The x where the next piece would begin (after the last piece and its tab).
    qreal Reached() const { return x_; }
    // Every byte of the line decoded and shaped.
    bool Complete() const { return complete_; }

private:
    QString text_;
    std::vector<Piece> pieces_;
    qsizetype bytes_ = 0; // decoded so far
    qsizetype next_ = 0;  // column where the next piece begins
    qreal x_ = 0;
    bool complete_ = false;
};

} // namespace ui
