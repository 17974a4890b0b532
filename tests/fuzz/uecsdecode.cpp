// The UECS decoder on any bytes, decoded from CP932 as listen does:
// no crash, no hang, and a result that is an object with a kind, or null.
// Text that does not even start like XML must give null. The same bytes go
// through the checker as a node's datagram, twice (a reply to its requests
// and a repeat): its report holds that node, or nothing for a request.
#include "fuzzcheck.h"

#include "text/cp932.h"
#include "uecs/check.h"
#include "uecs/decode.h"

#include <QJsonObject>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QJsonValue v = uecs::DecodeUecs(text::DecodeCp932(bytes));
    FUZZ_CHECK(v.isNull() ||
               (v.isObject() && v.toObject().value(QStringLiteral("kind")).isString()));
    if (!bytes.trimmed().startsWith('<'))
        FUZZ_CHECK(v.isNull());

    uecs::Check check({3000, {}});
    check.Start(0);
    check.Take(5, "192.0.2.2", bytes);
    check.Tick(1000);
    check.Take(1005, "192.0.2.2", bytes);
    check.Tick(2100);
    const std::vector<uecs::NodeReport> reports = check.Finish(3000);
    // One node, unless the bytes are a request (another's question, not
    // judged), read as the checker reads them: NULs after the text dropped.
    FUZZ_CHECK(reports.size() <= 1);
    if (reports.empty()) {
        QByteArray text = bytes;
        while (text.endsWith('\0'))
            text.chop(1);
        const QString kind = uecs::DecodeUecs(text::DecodeCp932(text))
                                 .toObject()
                                 .value(QStringLiteral("kind"))
                                 .toString();
        FUZZ_CHECK(kind == u"NODESCAN" || kind == u"CCMSCAN" || kind == u"SEARCH");
    } else {
        FUZZ_CHECK(reports.front().address == "192.0.2.2");
    }
    return 0;
}
