#pragma once

#include <QByteArray>

#include <ctime>

namespace text {

// The time stamp of status lines, memo headers and log records:
// "yyyy/mm/dd hh:nn:ss" and a tab, 24-hour clock, zero-padded, milliseconds
// dropped. Example: 2026-12-21 08:05:09.999 gives "2026/12/21 08:05:09\t".
QByteArray FormatTimeStamp(const std::tm& local);

// The time stamp of the moment t (seconds since 1970) in local time.
// Example: in UTC, 2240611199 (past 2038, where a 32-bit time_t ends) gives
// "2040/12/31 23:59:59\t".
QByteArray TimeStampOf(std::time_t t);

// The time stamp of the current local time.
QByteArray TimeStamp();

} // namespace text
