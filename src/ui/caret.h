#pragma once

#include <QtGlobal>

// Caret placement in one line of text, apart from how widths are measured.
namespace ui {

// The column (0 to length) whose caret position is nearest to x: the first
// column i whose right neighbour's position lies beyond the midpoint, that is
// the first i in 1..length with x < (columnX(i - 1) + columnX(i)) / 2, less one;
// length when there is none. columnX(i) is the x of the caret before
// character i and must not decrease with i; it is asked about 2 log2(length)
// times, so a measure that walks the line costs length log length in all.
// Example: with columnX(i) == 10 * i, NearestColumn(3, 14.9, columnX) == 1 and
// NearestColumn(3, 15, columnX) == 2.
template <typename ColumnX> qsizetype NearestColumn(qsizetype length, double x, ColumnX&& columnX) {
    qsizetype lo = 1;
    qsizetype hi = length + 1;
    while (lo < hi) {
        const qsizetype mid = lo + (hi - lo) / 2;
        if (x < (columnX(mid - 1) + columnX(mid)) / 2)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo - 1;
}

} // namespace ui
