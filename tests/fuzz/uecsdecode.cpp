// The UECS decoder on any bytes, decoded from CP932 as listen does:
// no crash, no hang, and a result that is an object with a kind, or null.
// Text that does not even start like XML must give null.
#include "fuzzcheck.h"

#include "text/cp932.h"
#include "uecs/decode.h"

#include <QJsonObject>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QJsonValue v = uecs::DecodeUecs(text::DecodeCp932(bytes));
    FUZZ_CHECK(v.isNull() ||
               (v.isObject() && v.toObject().value(QStringLiteral("kind")).isString()));
    if (!bytes.trimmed().startsWith('<'))
        FUZZ_CHECK(v.isNull());
    return 0;
}
