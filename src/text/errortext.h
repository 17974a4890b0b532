#pragma once

#include <QByteArray>
#include <QString>

// How a failure's message is worded where the user meets it (the window's
// error dialog, tolvane-cli's standard error).
namespace text {

// The message with "." appended when it is not empty and its last code unit
// sorts after ".": every letter, digit and double-byte character does, so a
// message that already ends in ".", "!" or ")" stays as it is. The window
// compares UTF-16 code units, tolvane-cli bytes (ASCII, CP932 or the locale's
// encoding): both give "." after the same last characters.
// Example: "Host not found" gives "Host not found."; "(code 5)" stays "(code 5)";
// "ポート" gives "ポート.".
QString ErrorText(const QString& message);
QByteArray ErrorText(const QByteArray& message);

} // namespace text
