// The constants of the filters' error bound and the range it covers
// (library private). Derivations: docs/kernels.md, "The contribution
// bound" and "The error-count filter".
#ifndef VESK_FILTER_BOUND_H
#define VESK_FILTER_BOUND_H

#include "../simd/vector.h"

#include <cmath>

namespace vesk_kernels {

using namespace vesk_simd;

// Relative term A of |t - t'| <= A |t'| + B, and the coefficient of the
// largest score in B.
const double kA = 0x1p-49;
// Error terms of the approximate logarithms: log_approx (2^-32, doubled)
// and log_fine (2^-48, times eight).
const double kLog = 0x1p-31;
const double kLogFine = 0x1p-47;
// The additive floor of B (underflow).
const double kTiny = 0x1p-1000;
// The range of magnitudes the bound covers: divisors, variances, sums.
const double kLo = 0x1p-1000;
const double kHi = 0x1p1000;
// Largest class mean the bound covers.
const double kXmax = 0x1p500;

VESK_INLINE bool in_range(double a)
{
    const double m = std::fabs(a);
    return m >= kLo && m <= kHi;
}

template <class D>
VESK_INLINE mask_of<D> out_of_range(const D& a)
{
    const D m = vabs(a);
    typedef mask_of<D> M;
    return mask<M>(~(mask<M>(m >= splat<D>(kLo)) & mask<M>(m <= splat<D>(kHi))));
}

}  // namespace vesk_kernels

#endif
