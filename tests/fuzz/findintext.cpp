// receive::FindInText against a slow reference: 0 or the 1-based position of
// the first occurrence that does not start on a second byte.
#include "fuzzcheck.h"
#include "receive/pipeline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    // The pattern is short, like a CCM type in a filter edit.
    const QByteArray pattern = in.Bytes(16);
    const QByteArray text = in.Rest();
    const int at = receive::FindInText(pattern, text);
    FUZZ_CHECK(at == fuzz::SlowFind(pattern, text));
    if (at > 0) {
        const qsizetype i = at - 1;
        FUZZ_CHECK(QByteArrayView(text).sliced(i, pattern.size()) == QByteArrayView(pattern));
        FUZZ_CHECK(!fuzz::AfterOddLeadRun(text, i));
    }
    return 0;
}
