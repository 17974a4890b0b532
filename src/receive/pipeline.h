#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// The receive pipeline's decisions as plain functions over CP932 byte strings.
namespace receive {

// 1-based position of the first occurrence of pattern in text that does not
// start on the second byte of a double-byte character, 0 when there is none or
// when either is empty. Case counts.
// Example: FindInText("B", "AB") == 2; FindInText("@", "\x81@") == 0 (0x81 0x40 is one character).
int FindInText(QByteArrayView pattern, QByteArrayView text);

// The text without its LF and CR bytes, but for one that is the second byte of a
// double-byte character (after an odd run of lead bytes), which stays.
// Example: "a\r\nb" gives "ab"; "\x81\n" stays as it is.
QByteArray RemoveLineBreaks(QByteArrayView text);

// The datagram's text: the payload up to its first NUL byte, or all of it.
QByteArrayView TextOfPayload(QByteArrayView payload);

// The filter controls as read for one datagram.
struct Filters {
    bool onlyAddress = false;
    QByteArray onlyAddressText;
    bool onlyCcm = false;
    QByteArray onlyCcmText;
    bool ignoreAddress = false;
    QByteArray ignoreAddressText;
    bool ignoreCcm = false;
    QByteArray ignoreCcmText;
};

// Whether a datagram from address with text passes all four filters. Addresses
// compare byte for byte (an empty edit equals no address); the CCM filters are
// FindInText over the text as received.
bool PassesFilters(const Filters& filters, QByteArrayView address, QByteArrayView text);

// What the window shows of a datagram from address: its text without line
// breaks, or nothing when a filter drops it.
// Example: with no filter on, payload "a\r\nb\0c" shows "ab".
std::optional<QByteArray> ShownText(const Filters& filters, QByteArrayView address,
                                    QByteArrayView payload);

// Whether the line limit empties the memo before the next datagram: the memo
// holds more than maxLines lines and maxLines is above 0.
constexpr bool LineLimitEmpties(qsizetype lineCount, int maxLines) {
    return maxLines > 0 && lineCount > maxLines;
}

// The memo's header line: time stamp (ending in a tab), "\tFrom:", the address,
// "\tPort:" and the port.
// Example: ("2026/12/21 08:05:09\t", "10.0.0.5", 5000) gives
// "2026/12/21 08:05:09\t\tFrom:10.0.0.5\tPort:5000".
QByteArray HeaderLine(QByteArrayView timeStamp, QByteArrayView address, int port);

} // namespace receive
