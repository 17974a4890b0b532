// receive::RemoveLineBreaks: no LF or CR is left but right after an odd run
// of lead bytes, every other byte is kept in order, and the result equals the
// literal delete-and-look-again reference.
#include "fuzzcheck.h"
#include "receive/pipeline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QByteArray out = receive::RemoveLineBreaks(text);

    for (qsizetype i = 0; i < out.size(); ++i)
        if (out[i] == '\n' || out[i] == '\r')
            FUZZ_CHECK(fuzz::AfterOddLeadRun(out, i));
    // out is text with some LF and CR bytes taken out.
    qsizetype j = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (j < out.size() && out[j] == text[i])
            ++j;
        else
            FUZZ_CHECK(text[i] == '\n' || text[i] == '\r');
    }
    FUZZ_CHECK(j == out.size());

    // The reference is quadratic; long inputs get the checks above only.
    if (size <= 2048)
        FUZZ_CHECK(out == fuzz::SlowRemoveLineBreaks(text));
    return 0;
}
