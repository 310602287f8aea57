#include "softmax_rows.h"

#include <cmath>

void softmax_rows(TMatrix<double>& s)
{
    const int r = s.nrows();
    const int c = s.ncols();
    if (r < 1)
        return;
    for (int i = 1; i <= r; ++i) {
        if (c < 1)
            continue;
        // Strict comparison: a NaN never replaces the running maximum, and a
        // NaN in column 1 stays the maximum.
        double mx = s(i, 1);
        for (int j = 2; j <= c; ++j)
            if (s(i, j) > mx)
                mx = s(i, j);
        double total = 0.0;
        for (int j = 1; j <= c; ++j) {
            s(i, j) = std::exp(s(i, j) - mx);
            total = total + s(i, j);
        }
        for (int j = 1; j <= c; ++j)
            s(i, j) = s(i, j) / total;
    }
}
