/*
 * Lays out the same lines twice, once with a table of ASCII glyphs and once by shaping alone, and
 * requires both to agree piece by piece in place, width and glyphs. It does so for a font that
 * must qualify for the table and for one that must not if it kerns, each with two part sizes.
 */
#include "support/windowfont.h"
#include "ui/shapedline.h"

#include <QFontMetricsF>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

using testing_support::WindowFont;

// Printable ASCII drawn from the table must be exactly what shaping gives:
// the same glyphs at the same positions, the same widths and tab stops. The
// window's font qualifies; a font that kerns a pair does not.
TEST(ShapedLine, AsciiTableGivesWhatShapingGives) {
    QWidget device;
    const char* lines[] = {
        "2026/12/21 08:05:09\t\tFrom:10.0.0.5\tPort:16520",
        "<?xml version=\"1.0\"?><UECS ver=\"1.00-E10\"><DATA type=\"InAirTemp.mIC\" room=\"1\" "
        "region=\"1\" order=\"1\" priority=\"15\">23.5</DATA><IP>192.168.1.7</IP></UECS>",
        "AVAWa.To,Ty fi ffi ffl {|}~ !\"#$%&'()*+,-./:;<=>?@[\\]^_`",
        "mixed \x89\xb7\x93\x78 and ascii\t\x82\xa0\tend",
    };
    QFont kerning;
    kerning.setFamilies({QStringLiteral("DejaVu Sans")});
    kerning.setPixelSize(12);
    const QFontMetricsF km(kerning);
    // Where the font asked for isn't installed, Qt substitutes another that may not kern, and then
    // nothing is expected of Usable().
    const bool kerns = km.horizontalAdvance(QStringLiteral("AV")) !=
                       km.horizontalAdvance(u'A') + km.horizontalAdvance(u'V');
    struct Case {
        const char* name;
        QFont font;
    };
    for (const Case& c : {Case{"window font", WindowFont()}, Case{"kerning font", kerning}}) {
        SCOPED_TRACE(c.name);
        const ui::AsciiGlyphs ascii(c.font, &device);
        if (c.font == kerning) {
            if (kerns)
                EXPECT_FALSE(ascii.Usable());
        } else {
            EXPECT_TRUE(ascii.Usable());
        }
        // Run for the refused font too: passing the table must change nothing even then.
        for (const char* bytes : lines) {
            SCOPED_TRACE(bytes);
            // The longest line has 151 bytes, so even 128 is less than a whole line. A cut after
            // the seventh byte of the mixed line would fall inside 温, its seventh and eighth
            // bytes.
            for (const qsizetype part : {qsizetype(7), qsizetype(128)}) {
                ui::ShapedLine table;
                ui::ShapedLine shaped;
                table.Extend(bytes, 1e6, c.font, &device, part, &ascii);
                shaped.Extend(bytes, 1e6, c.font, &device, part, nullptr);
                ASSERT_TRUE(table.Complete() && shaped.Complete());
                ASSERT_EQ(table.Pieces().size(), shaped.Pieces().size());
                EXPECT_EQ(table.Reached(), shaped.Reached());
                for (size_t i = 0; i < table.Pieces().size(); ++i) {
                    const ui::ShapedLine::Piece& a = table.Pieces()[i];
                    const ui::ShapedLine::Piece& b = shaped.Pieces()[i];
                    EXPECT_EQ(a.x, b.x);
                    EXPECT_EQ(a.advance, b.advance);
                    // Where the glyphs' baseline lies, and the glyphs on it.
                    QList<quint32> ga, gb;
                    QList<QPointF> pa, pb;
                    // Runs are joined before comparing, so the two sides may divide the same
                    // glyphs into different runs. Taking off the ascent measures heights from the
                    // baseline: with an ascent of 11, a glyph at y 11 becomes 0.
                    for (const QGlyphRun& r : a.glyphs) {
                        ga += r.glyphIndexes();
                        for (const QPointF& p : r.positions())
                            pa += p - QPointF(0, a.ascent);
                    }
                    for (const QGlyphRun& r : b.glyphs) {
                        gb += r.glyphIndexes();
                        for (const QPointF& p : r.positions())
                            pb += p - QPointF(0, b.ascent);
                    }
                    EXPECT_EQ(ga, gb);
                    EXPECT_EQ(pa, pb);
                }
            }
        }
    }
}

} // namespace
