// The UECS decoder on any bytes, from bytes as listen reads them and from
// their CP932 text: no crash, no hang, and a result that is an object with a
// kind, an array of two or more such objects, or null. Text that does not even
// start like XML must give null; bytes that are all ASCII read the same in
// every encoding and must give the same either way. The same bytes go through
// the checker as a node's datagram, twice (a reply to its requests and a
// repeat): its report holds that node, or nothing for a request.
#include "fuzzcheck.h"

#include "text/cp932.h"
#include "uecs/check.h"
#include "uecs/decode.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>

namespace {

bool IsMessage(const QJsonValue& m) {
    return m.isObject() && m.toObject().value(QStringLiteral("kind")).isString();
}

bool IsDecoded(const QJsonValue& v) {
    if (v.isArray()) {
        const QJsonArray a = v.toArray();
        return a.size() >= 2 && std::all_of(a.begin(), a.end(), IsMessage);
    }
    return v.isNull() || IsMessage(v);
}

// The kind of a decoded message, or of the first of several.
QString FirstKind(const QJsonValue& v) {
    const QJsonValue first = v.isArray() ? v.toArray().first() : v;
    return first.toObject().value(QStringLiteral("kind")).toString();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QJsonValue v = uecs::DecodeUecs(text::DecodeCp932(bytes));
    const QJsonValue fromBytes = uecs::DecodeUecs(QByteArrayView(bytes));
    FUZZ_CHECK(IsDecoded(v));
    FUZZ_CHECK(IsDecoded(fromBytes));
    if (!bytes.trimmed().startsWith('<')) {
        FUZZ_CHECK(v.isNull());
        if (!bytes.startsWith("\xEF\xBB\xBF"))
            FUZZ_CHECK(fromBytes.isNull());
    }
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) == 0; }))
        FUZZ_CHECK(fromBytes == v);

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
        const QString kind = FirstKind(uecs::DecodeUecs(text::DecodeCp932(text)));
        FUZZ_CHECK(kind == u"NODESCAN" || kind == u"CCMSCAN" || kind == u"SEARCH");
    } else {
        FUZZ_CHECK(reports.front().address == "192.0.2.2");
    }
    return 0;
}
