#pragma once

#include <QFont>
#include <QStringList>

namespace testing_support {

// The window's face, as the window sets it: its printable ASCII comes from a
// glyph table, the rest from shaping.
inline QFont WindowFont() {
    QFont font;
    font.setFamilies({QStringLiteral("IPAPGothic")});
    font.setPixelSize(12);
    return font;
}

} // namespace testing_support
