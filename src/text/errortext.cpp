/*
 * Appends the closing full stop through one template that serves both text types.
 */
#include "text/errortext.h"

namespace text {
namespace {

char32_t Unit(QChar c) {
    return c.unicode();
}

char32_t Unit(char c) {
    // The cast keeps the byte's value between 0 and 255, 0x82 for example, where char is signed.
    return static_cast<unsigned char>(c);
}

// The rule once, for both kinds of text.
template <typename Text, typename Dot> Text WithFullStop(Text message, Dot dot) {
    if (!message.isEmpty() && Unit(message.back()) > U'.')
        message.append(dot);
    return message;
}

} // namespace

QString ErrorText(const QString& message) {
    return WithFullStop(message, QLatin1Char('.'));
}

QByteArray ErrorText(const QByteArray& message) {
    return WithFullStop(message, '.');
}

} // namespace text
