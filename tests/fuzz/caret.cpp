// Caret placement in a memo line (ui::NearestColumn, as LineMemo::ColumnAt
// uses it) against the walk over every column. The line's bytes give the
// widths: a tab goes to the next multiple of 80 as in the memo, any other
// byte has the width of its value modulo 23 (0 for some, as for a mark that
// takes no room). From any guess, near or far, the search must find the
// walk's column for every x, and ask for only about 4 log2(length) column
// positions, a handful for a right guess.
#include "ui/caret.h"
#include "fuzzcheck.h"

#include <algorithm>
#include <cmath>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const uint8_t step = in.Byte();
    const uint8_t guessing = in.Byte(); // how far off the guess is, or none
    const QByteArray line = in.Rest();
    std::vector<double> x{0}; // x[i]: the caret before byte i
    for (char c : line) {
        const double at = x.back();
        x.push_back(c == '\t' ? (std::floor(at / 80) + 1) * 80
                              : at + static_cast<unsigned char>(c) % 23);
    }
    const qsizetype n = line.size();
    int asked = 0;
    const auto columnX = [&](qsizetype i) {
        ++asked;
        FUZZ_CHECK(i >= 0 && i <= n);
        return x[static_cast<size_t>(i)];
    };
    const int bound = 4 * static_cast<int>(std::ceil(std::log2(static_cast<double>(n) + 2))) + 8;
    // About 64 places across the line, some on exact midpoints.
    const double stride = std::max(0.5 * (1 + step % 8), (x.back() + 15) / 64);
    for (double at = -5; at <= x.back() + 10; at += stride) {
        qsizetype expected = n;
        for (qsizetype i = 1; i <= n; ++i) {
            if (at < (x[static_cast<size_t>(i - 1)] + x[static_cast<size_t>(i)]) / 2) {
                expected = i - 1;
                break;
            }
        }
        asked = 0;
        const qsizetype off = guessing % 64 - 32;
        const qsizetype guess = guessing >= 192 ? -1 : std::clamp<qsizetype>(expected + off, 0, n);
        FUZZ_CHECK(ui::NearestColumn(n, at, columnX, guess) == expected);
        FUZZ_CHECK(asked <= bound);
        // A right guess costs a handful of positions.
        if (off == 0 && guessing < 192)
            FUZZ_CHECK(asked <= 8);
    }
    return 0;
}
