#pragma once

#include <QByteArray>

#include <ctime>

namespace text {

// The time stamp of status lines, memo headers and log records:
// "yyyy/mm/dd hh:nn:ss" and a tab, 24-hour clock, zero-padded, milliseconds
// dropped. Example: 2026-12-21 08:05:09.999 gives "2026/12/21 08:05:09\t".
QByteArray FormatTimeStamp(const std::tm& local);

// The time stamp of the current local time.
QByteArray TimeStamp();

} // namespace text
