#include "text/timestamp.h"

#include <algorithm>
#include <cstdio>

namespace text {

QByteArray FormatTimeStamp(const std::tm& t) {
    char buf[40];
    const int n =
        std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d\t", t.tm_year + 1900,
                      t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    // Fields out of their ranges would need more room: never read past buf.
    return QByteArray(buf, std::clamp(n, 0, static_cast<int>(sizeof buf) - 1));
}

QByteArray TimeStampOf(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    return FormatTimeStamp(local);
}

QByteArray TimeStamp() {
    // time() already drops the fraction of the second. A flood brings many
    // datagrams per second: the text is made once a second.
    thread_local std::time_t last = -1;
    thread_local QByteArray stamp;
    const std::time_t now = std::time(nullptr);
    if (now != last) {
        stamp = TimeStampOf(now);
        last = now;
    }
    return stamp;
}

} // namespace text
