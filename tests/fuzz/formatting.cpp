// The time stamp, the memo header line and the log record, read back field by
// field from what they produce.
#include "fuzzcheck.h"
#include "receive/pipeline.h"
#include "receive/receivelog.h"
#include "text/timestamp.h"

#include <charconv>
#include <ctime>

namespace {

// "yyyy/mm/dd hh:nn:ss\t" read back into its six numbers.
bool ParseStamp(QByteArrayView s, int (&f)[6]) {
    // Nineteen characters and the closing tab make 20, the shortest stamp there can be; the size
    // test also keeps back() off an empty view.
    if (s.size() < 20 || s.back() != '\t')
        return false;
    const char* p = s.data();
    const char* end = s.data() + s.size() - 1;
    const char seps[] = {'/', '/', ' ', ':', ':', '\t'};
    for (int k = 0; k < 6; ++k) {
        auto [next, ec] = std::from_chars(p, end, f[k]);
        // Least widths catch missing zero padding: a month printed as "7" is one character long
        // and fails. Longer fields pass, since a year may have more than four digits.
        if (ec != std::errc() || next - p < (k == 0 ? 4 : 2))
            return false;
        p = next;
        if (k < 5) {
            if (p == end || *p != seps[k])
                return false;
            ++p;
        }
    }
    return p == end;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    // Any time localtime_r can produce.
    std::tm t{};
    // The year runs from 0 to 262140 in steps of 4, so both padding and years of five or six
    // digits come up.
    t.tm_year = in.Word() * 4 - 1900;
    t.tm_mon = in.Byte() % 12;
    t.tm_mday = 1 + in.Byte() % 31;
    t.tm_hour = in.Byte() % 24;
    t.tm_min = in.Byte() % 60;
    t.tm_sec = in.Byte() % 61;
    const int port = in.Word();
    const QByteArray address = in.Bytes(40);
    const QByteArray text = in.Rest();

    const QByteArray stamp = text::FormatTimeStamp(t);
    int f[6];
    FUZZ_CHECK(ParseStamp(stamp, f));
    FUZZ_CHECK(f[0] == t.tm_year + 1900 && f[1] == t.tm_mon + 1 && f[2] == t.tm_mday &&
               f[3] == t.tm_hour && f[4] == t.tm_min && f[5] == t.tm_sec);
    // Year 10000 gives 21 characters; up to 9999 the length is fixed.
    FUZZ_CHECK(stamp.size() == 20 || t.tm_year + 1900 > 9999);

    const QByteArray portText = QByteArray::fromStdString(std::to_string(port));
    const QByteArray header = receive::HeaderLine(stamp, address, port);
    FUZZ_CHECK(header.startsWith(stamp));
    // The stamp ends in a tab and the header adds its own, so two tabs stand before "From:".
    FUZZ_CHECK(QByteArrayView(header).sliced(stamp.size()) ==
               QByteArray("\tFrom:" + address + "\tPort:" + portText));

    const QByteArray record = receive::FormatRecord(stamp, address, port, text);
    FUZZ_CHECK(record.size() ==
               stamp.size() + address.size() + 1 + portText.size() + 1 + text.size() + 2);
    QByteArrayView rest(record);
    FUZZ_CHECK(rest.startsWith(stamp));
    // The address is arbitrary bytes and may hold tabs or digits, so it is cut off by its known
    // length, not at a separator.
    rest = rest.sliced(stamp.size());
    FUZZ_CHECK(rest.startsWith(address));
    rest = rest.sliced(address.size());
    FUZZ_CHECK(rest.startsWith("\t"));
    rest = rest.sliced(1);
    int back = -1;
    auto [next, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), back);
    FUZZ_CHECK(ec == std::errc() && back == port);
    rest = rest.sliced(next - rest.data());
    FUZZ_CHECK(rest.startsWith("\t") && rest.endsWith("\r\n"));
    // The 3 bytes left out are the leading tab and the closing CR LF: "\tab\r\n" has 5 bytes and
    // leaves "ab".
    FUZZ_CHECK(rest.sliced(1, rest.size() - 3) == QByteArrayView(text));
    return 0;
}
