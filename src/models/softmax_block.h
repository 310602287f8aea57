// Row normalisation of a block of rows of a column-major matrix (library
// private), W rows side by side.
//
// Each row gets exactly the sequence of softmax_rows: the running maximum
// over the columns in order by a strict comparison (a NaN never replaces
// it; a NaN in column 1 stays), every element replaced by exp(element -
// maximum), the total summed from 0 in column order from the stored values,
// then every element divided by it. exp is the C library's, called once per
// element, except where its argument is zero: exp(+-0) is exactly 1.
//
// The three steps are separate so that prediction can run the exponentials
// of one block while the divisions of the next keep the divider busy.
#ifndef VESK_SOFTMAX_BLOCK_H
#define VESK_SOFTMAX_BLOCK_H

#include "model_lanes.h"

#include <cmath>

namespace vesk_score {

// Rows 0 .. len - 1 of the c columns at s, s + ld, ...: each element
// becomes (with `halve`, -0.5 times itself, then) itself minus its row's
// maximum.
template <int W>
VESK_INLINE void shift_by_max(double* s, long ld, int c, int len, bool halve)
{
    using namespace vesk_lanes;
    if (c < 1)
        return;
    const vec<W> h = splat<W>(-0.5);
    int i = 0;
    for (; i + W <= len; i += W) {
        vec<W> mx = load<W>(s + i);
        if (halve) {
            mx = h * mx;
            store<W>(s + i, mx);
        }
        for (int j = 1; j < c; ++j) {
            vec<W> a = load<W>(s + j * ld + i);
            if (halve) {
                a = h * a;
                store<W>(s + j * ld + i, a);
            }
            mx = a > mx ? a : mx;
        }
        for (int j = 0; j < c; ++j)
            store<W>(s + j * ld + i, load<W>(s + j * ld + i) - mx);
    }
    for (; i < len; ++i) {
        if (halve)
            for (int j = 0; j < c; ++j)
                s[j * ld + i] = -0.5 * s[j * ld + i];
        double mx = s[i];
        for (int j = 1; j < c; ++j)
            if (s[j * ld + i] > mx)
                mx = s[j * ld + i];
        for (int j = 0; j < c; ++j)
            s[j * ld + i] = s[j * ld + i] - mx;
    }
}

// The exponentials of a block, taken a few at a time: step(n) replaces the
// next n elements (column by column) by their exponentials.
struct PendingExp {
    double* s = nullptr;
    long ld = 0;
    int c = 0, len = 0;
    int j = 0, r = 0;  // next element: row r of column j

    bool done() const { return j >= c; }

    VESK_INLINE void step(int n)
    {
        for (; n > 0 && j < c; --n) {
            double* e = s + j * ld + r;
            const double a = *e;
            *e = a == 0.0 ? 1.0 : std::exp(a);
            if (++r == len) {
                r = 0;
                ++j;
            }
        }
    }

    void finish()
    {
        for (; j < c; ++j, r = 0)
            for (double* e = s + j * ld + r; r < len; ++r, ++e) {
                const double a = *e;
                *e = a == 0.0 ? 1.0 : std::exp(a);
            }
    }
};

// Rows 0 .. len - 1: each row's total, summed from 0 in column order, then
// every element divided by it.
template <int W>
VESK_INLINE void divide_by_totals(double* s, long ld, int c, int len)
{
    using namespace vesk_lanes;
    int i = 0;
    for (; i + W <= len; i += W) {
        vec<W> total = splat<W>(0.0);
        for (int j = 0; j < c; ++j)
            total = total + load<W>(s + j * ld + i);
        for (int j = 0; j < c; ++j)
            store<W>(s + j * ld + i, load<W>(s + j * ld + i) / total);
    }
    for (; i < len; ++i) {
        double total = 0.0;
        for (int j = 0; j < c; ++j)
            total = total + s[j * ld + i];
        for (int j = 0; j < c; ++j)
            s[j * ld + i] = s[j * ld + i] / total;
    }
}

// The whole normalisation of rows 0 .. len - 1.
template <int W>
VESK_INLINE void softmax_block(double* s, long ld, int c, int len)
{
    shift_by_max<W>(s, ld, c, len, false);
    PendingExp e;
    e.s = s;
    e.ld = ld;
    e.c = c;
    e.len = len;
    e.finish();
    divide_by_totals<W>(s, ld, c, len);
}

}  // namespace vesk_score

#endif
