#pragma once

#include <QtGlobal>

#include <algorithm>

// Caret placement in one line of text, apart from how widths are measured.
namespace ui {

// The column (0 to length) whose caret position is nearest to x: the first
// column i whose right neighbour's position lies beyond the midpoint, that is
// the first i in 1..length with x < (columnX(i - 1) + columnX(i)) / 2, less one;
// length when there is none. columnX(i) is the x of the caret before
// character i and must not decrease with i. The search starts from guess (a
// column near the answer, -1 for none) and widens from there, so a good guess
// costs a few calls of columnX and a bad one at most about 4 log2(length).
// Example: with columnX(i) == 10 * i, NearestColumn(3, 14.9, columnX, -1) == 1
// and NearestColumn(3, 15, columnX, 2) == 2.
template <typename ColumnX>
qsizetype NearestColumn(qsizetype length, double x, ColumnX&& columnX, qsizetype guess) {
    const auto beyond = [&](qsizetype i) { return x < (columnX(i - 1) + columnX(i)) / 2; };
    // The first i with beyond(i) lies in [lo, hi]; hi == length + 1 means none.
    qsizetype lo = 1;
    qsizetype hi = length + 1;
    if (guess >= 0 && length > 0) {
        const qsizetype g = std::clamp<qsizetype>(guess + 1, 1, length);
        qsizetype step = 1;
        if (beyond(g)) {
            hi = g;
            while (hi - step >= lo && beyond(hi - step)) {
                hi -= step;
                step *= 2;
            }
            lo = std::max(lo, hi - step + 1);
        } else {
            lo = g + 1;
            while (lo + step - 1 <= length && !beyond(lo + step - 1)) {
                lo += step;
                step *= 2;
            }
            hi = std::min(hi, lo + step - 1);
        }
    }
    while (lo < hi) {
        const qsizetype mid = lo + (hi - lo) / 2;
        if (beyond(mid))
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo - 1;
}

} // namespace ui
