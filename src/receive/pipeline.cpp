#include "receive/pipeline.h"

#include "text/cp932.h"

#include <cstring>

namespace receive {
int FindInText(QByteArrayView pattern, QByteArrayView text) {
    if (pattern.isEmpty() || text.isEmpty())
        return 0;
    // The lead-byte run before each candidate is counted on from the last
    // candidate, never from the candidate backwards, so a long run of lead
    // bytes is walked once however many candidates lie in it.
    qsizetype from = 0;
    qsizetype scanned = 0; // bytes before this position are counted in run
    qsizetype run = 0;     // lead bytes directly before scanned
    while (true) {
        const qsizetype at = text.indexOf(pattern, from);
        if (at < 0)
            return 0;
        for (; scanned < at; ++scanned)
            run = text::IsLeadByte(static_cast<unsigned char>(text[scanned])) ? run + 1 : 0;
        if ((run & 1) == 0)
            return static_cast<int>(at + 1);
        from = at + 1; // it began on a second byte
    }
}

QByteArray RemoveLineBreaks(QByteArrayView text) {
    // Deleting the first counting LF again and again is one left-to-right
    // pass: a deletion changes nothing before it, and the lead-byte run in
    // front of the next byte is the run of what has been kept so far. The CRs
    // follow in a second pass over the result, as they come after the LFs.
    // Most datagrams hold no line break at all.
    if (!std::memchr(text.data(), '\n', static_cast<size_t>(text.size())) &&
        !std::memchr(text.data(), '\r', static_cast<size_t>(text.size())))
        return text.toByteArray();
    QByteArray out;
    out.reserve(text.size());
    // Pass 1: LF.
    qsizetype run = 0; // lead bytes directly before the current byte in out
    for (char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        if (b == '\n' && (run & 1) == 0)
            continue; // deleted; the run before the next byte is unchanged
        out.append(ch);
        run = text::IsLeadByte(b) ? run + 1 : 0;
    }
    // Pass 2: CR, over the result of pass 1.
    QByteArray second;
    second.reserve(out.size());
    run = 0;
    for (char ch : out) {
        const auto b = static_cast<unsigned char>(ch);
        if (b == '\r' && (run & 1) == 0)
            continue;
        second.append(ch);
        run = text::IsLeadByte(b) ? run + 1 : 0;
    }
    return second;
}

QByteArrayView TextOfPayload(QByteArrayView payload) {
    const void* nul = std::memchr(payload.data(), 0, static_cast<size_t>(payload.size()));
    if (!nul)
        return payload;
    return payload.first(static_cast<const char*>(nul) - payload.data());
}

bool PassesFilters(const Filters& f, QByteArrayView address, QByteArrayView text) {
    // An empty edit equals no sender address (a sender address is never empty).
    if (f.onlyAddress && (f.onlyAddressText.isEmpty() || address != f.onlyAddressText))
        return false;
    if (f.onlyCcm && FindInText(f.onlyCcmText, text) == 0)
        return false;
    if (f.ignoreAddress && !f.ignoreAddressText.isEmpty() && address == f.ignoreAddressText)
        return false;
    if (f.ignoreCcm && FindInText(f.ignoreCcmText, text) != 0)
        return false;
    return true;
}

std::optional<QByteArray> ShownText(const Filters& filters, QByteArrayView address,
                                    QByteArrayView payload) {
    const QByteArrayView text = TextOfPayload(payload);
    if (!PassesFilters(filters, address, text))
        return std::nullopt;
    return RemoveLineBreaks(text);
}

QByteArray HeaderLine(QByteArrayView timeStamp, QByteArrayView address, int port) {
    QByteArray line;
    line.reserve(timeStamp.size() + address.size() + 20);
    line.append(timeStamp).append("\tFrom:").append(address).append("\tPort:").append(
        QByteArray::number(port));
    return line;
}

} // namespace receive
