// The window's receive handler as it runs for each datagram, without the
// memo: the filter settings, sender and payload from the input go through
// receive::ShownText (text up to the first NUL, the four filters, line breaks
// removed), and a shown datagram's record is written through the log buffer
// the window uses, with one open, write and close, to a scratch file, which
// must then hold exactly that record.
#include "fuzzcheck.h"
#include "receive/pipeline.h"
#include "receive/receivelog.h"
#include "text/timestamp.h"

#include <QByteArray>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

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

// The log is written in a scratch directory of this process's own, removed at
// exit.
char g_scratch[] = "/tmp/tolvane-fuzz-log.XXXXXX";
const bool kInScratch = [] {
    if (::mkdtemp(g_scratch) == nullptr || ::chdir(g_scratch) != 0)
        return false;
    std::atexit([] {
        ::unlink(receive::kReceiveLogName);
        ::rmdir(g_scratch);
    });
    return true;
}();

QByteArray LogContents() {
    QByteArray all;
    if (FILE* f = std::fopen(receive::kReceiveLogName, "rb")) {
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            all.append(buf, static_cast<qsizetype>(n));
        std::fclose(f);
    }
    return all;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FUZZ_CHECK(kInScratch);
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

    const std::optional<QByteArray> shown = receive::ShownText(f, address, payload);
    const qsizetype nul = payload.indexOf('\0');
    const QByteArrayView received =
        nul < 0 ? QByteArrayView(payload) : QByteArrayView(payload).first(nul);
    FUZZ_CHECK(shown.has_value() == SlowPasses(f, address, received));
    if (!shown)
        return 0;
    // The literal removal is slow; the removelinebreaks target takes long texts.
    if (received.size() <= 2048)
        FUZZ_CHECK(*shown == fuzz::SlowRemoveLineBreaks(received));

    const QByteArray stamp = text::TimeStamp();
    FUZZ_CHECK(stamp.size() == 20 && stamp.endsWith('\t'));
    const QByteArray portText = QByteArray::number(port);
    FUZZ_CHECK(receive::HeaderLine(stamp, address, port) ==
               stamp + "\tFrom:" + address + "\tPort:" + portText);

    ::unlink(receive::kReceiveLogName);
    receive::ReceiveLogBuffer log;
    log.Add(stamp, address, port, *shown);
    log.Flush();
    const QByteArray record = LogContents();
    FUZZ_CHECK(record == stamp + address + '\t' + portText + '\t' + *shown + "\r\n");
    FUZZ_CHECK(record == receive::FormatRecord(stamp, address, port, *shown));
    // A record never ends early: its only CR LF pair that is not a kept
    // second byte is the last one.
    const qsizetype crlf = record.indexOf("\r\n", stamp.size() + address.size());
    FUZZ_CHECK(crlf == record.size() - 2 || fuzz::AfterOddLeadRun(record, crlf));
    return 0;
}
