// The receive handler's path without the memo: payload -> text up to the first
// NUL -> the four filters -> line breaks removed -> header line and log record.
// The filter settings and the sender come from the input too.
#include "fuzzcheck.h"
#include "receive/pipeline.h"
#include "receive/receivelog.h"
#include "text/timestamp.h"

namespace {

// The four filters as the window applies them, written out on their own.
bool SlowPasses(const receive::Filters& f, QByteArrayView address, QByteArrayView text) {
    if (f.onlyAddress && !(!f.onlyAddressText.isEmpty() && address == f.onlyAddressText))
        return false;
    if (f.onlyCcm && fuzz::SlowFind(f.onlyCcmText, text) == 0)
        return false;
    if (f.ignoreAddress && !f.ignoreAddressText.isEmpty() && address == f.ignoreAddressText)
        return false;
    if (f.ignoreCcm && fuzz::SlowFind(f.ignoreCcmText, text) > 0)
        return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const uint8_t switches = in.Byte();
    const int port = 16520 + in.Byte() % 10;
    const QByteArray address = in.Bytes(15);
    receive::Filters f;
    f.onlyAddress = switches & 1;
    f.onlyCcm = switches & 2;
    f.ignoreAddress = switches & 4;
    f.ignoreCcm = switches & 8;
    // An edit's text is read only while its box is checked; bit 4 says whether
    // an address filter is given the sender's own address.
    f.onlyAddressText = f.onlyAddress ? ((switches & 16) ? address : in.Bytes(15)) : QByteArray();
    f.onlyCcmText = f.onlyCcm ? in.Bytes(12) : QByteArray();
    f.ignoreAddressText =
        f.ignoreAddress ? ((switches & 32) ? address : in.Bytes(15)) : QByteArray();
    f.ignoreCcmText = f.ignoreCcm ? in.Bytes(12) : QByteArray();
    const QByteArray payload = in.Rest();
    if (payload.size() > 8192)
        return 0; // the endpoint drops such a datagram before any handler

    const QByteArrayView received = receive::TextOfPayload(payload);
    FUZZ_CHECK(received.data() == payload.constData());
    FUZZ_CHECK(!received.contains('\0'));
    FUZZ_CHECK(received.size() == payload.size() || payload[received.size()] == '\0');

    const bool passes = receive::PassesFilters(f, address, received);
    FUZZ_CHECK(passes == SlowPasses(f, address, received));
    if (!passes)
        return 0;

    const QByteArray shown = receive::RemoveLineBreaks(received);
    FUZZ_CHECK(!shown.contains('\0'));
    FUZZ_CHECK(shown.size() <= received.size());

    const QByteArray stamp = text::TimeStamp();
    FUZZ_CHECK(stamp.size() == 20 && stamp.endsWith('\t'));
    const QByteArray portText = QByteArray::number(port);
    FUZZ_CHECK(receive::HeaderLine(stamp, address, port) ==
               stamp + "\tFrom:" + address + "\tPort:" + portText);
    const QByteArray record = receive::FormatRecord(stamp, address, port, shown);
    FUZZ_CHECK(record == stamp + address + '\t' + portText + '\t' + shown + "\r\n");
    // A record never ends early: its only CR LF pair that is not a kept
    // second byte is the last one.
    const qsizetype crlf = record.indexOf("\r\n", stamp.size() + address.size());
    FUZZ_CHECK(crlf == record.size() - 2 || fuzz::AfterOddLeadRun(record, crlf));
    return 0;
}
