#include "text/timestamp.h"

#include <cstdio>

namespace text {

QByteArray FormatTimeStamp(const std::tm& t) {
    char buf[40];
    const int n = std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d\t", t.tm_year + 1900,
                                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return QByteArray(buf, n);
}

QByteArray TimeStamp() {
    // time() already drops the fraction of the second.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return FormatTimeStamp(local);
}

} // namespace text
