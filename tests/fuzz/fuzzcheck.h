#pragma once

// Shared pieces of the fuzz targets: a check that stops the run with a message
// (libFuzzer then saves the input), the reading of structured values from the
// raw input, and slow reference versions of the rules under test.
#include <QByteArray>
#include <QByteArrayView>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__);         \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

namespace fuzz {

// Takes values off the front of the input; past its end everything reads 0.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t Word() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
    // Up to max bytes, the length taken from the input.
    QByteArray Bytes(size_t max) {
        size_t n = Byte() % (max + 1);
        if (n > size_ - pos_)
            n = size_ - pos_;
        QByteArray out(reinterpret_cast<const char*>(data_ + pos_), static_cast<qsizetype>(n));
        pos_ += n;
        return out;
    }
    QByteArray Rest() {
        QByteArray out(reinterpret_cast<const char*>(data_ + pos_),
                       static_cast<qsizetype>(size_ - pos_));
        pos_ = size_;
        return out;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

inline bool Lead(char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// Whether the byte at pos follows an odd run of lead bytes (so it is the
// second byte of a double-byte character).
inline bool AfterOddLeadRun(QByteArrayView s, qsizetype pos) {
    qsizetype run = 0;
    while (pos - run - 1 >= 0 && Lead(s[pos - run - 1]))
        ++run;
    return run % 2 == 1;
}

// Position rule of the text filters, by trying every position in turn.
inline int SlowFind(QByteArrayView pattern, QByteArrayView text) {
    if (pattern.isEmpty() || text.isEmpty())
        return 0;
    for (qsizetype i = 0; i + pattern.size() <= text.size(); ++i) {
        bool same = true;
        for (qsizetype k = 0; k < pattern.size() && same; ++k)
            same = text[i + k] == pattern[k];
        if (same && !AfterOddLeadRun(text, i))
            return static_cast<int>(i + 1);
    }
    return 0;
}

// Line-break removal done literally: delete the first LF that does not follow
// an odd lead run, look again from the start, until there is none; then the
// same for CR.
inline QByteArray SlowRemoveLineBreaks(QByteArrayView text) {
    QByteArray s = text.toByteArray();
    for (char brk : {'\n', '\r'}) {
        for (;;) {
            qsizetype hit = -1;
            for (qsizetype i = 0; i < s.size() && hit < 0; ++i)
                if (s[i] == brk && !AfterOddLeadRun(s, i))
                    hit = i;
            if (hit < 0)
                break;
            s.remove(hit, 1);
        }
    }
    return s;
}

} // namespace fuzz
