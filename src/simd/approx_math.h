// Approximate exp and log of vectors of doubles (library private), lane by
// lane: any width gives the same bits in each lane.
//
// Only ever used in the filter stage of a filter-and-refine kernel, never
// for a value that is stored or compared as a result; each states the
// error bound its callers rely on (docs/kernels.md, "Approximate
// functions").
#ifndef VESK_SIMD_APPROX_MATH_H
#define VESK_SIMD_APPROX_MATH_H

#include "vector.h"

namespace vesk_simd {

// ln 2 in two parts: a head with 32 significant bits (so that n * head is
// exact for the integers n used here) and the tail.
const double kLn2Head = 0.693145751953125;
const double kLn2Tail = 1.4286068203094172e-06;

// exp(x) for x <= 0 (callers guarantee it; x may be far below -745).
// Reduction x = n ln2 + r with n = round(x / ln2), |r| <= 0.35; degree-9
// Taylor polynomial of exp(r) (truncation below 0.35^10/10! < 8e-11 <
// 2^-33 relative, evaluation rounding below 2^-50); scaling by 2^n through
// the exponent bits. Relative error below 2^-33 for x >= -707; below that
// the result is exp'(-707) < 2^-1019, within 2^-1019 of the true one.
// Stated bound used by callers: |exp'(x) - exp(x)| <= 2^-32 exp(x)
// + 2^-1000.
template <class D>
VESK_INLINE D exp_approx(const D& x0)
{
    const D lo = splat<D>(-707.0);
    const D x = x0 < lo ? lo : x0;
    // Rounding x / ln2 to the integer n by adding 1.5 * 2^52 + 1023: the
    // low mantissa bits then hold n + 1023, in [2, 1023] here, and shifted
    // to the exponent field give 2^n (a normal number).
    const D magic = splat<D>(6755399441056767.0);  // 1.5 * 2^52 + 1023
    const D kf = x * splat<D>(1.4426950408889634) + magic;
    const D n = kf - magic;
    const D r = (x - n * splat<D>(kLn2Head)) - n * splat<D>(kLn2Tail);
    // Estrin's scheme: short dependency chains.
    const D r2 = r * r;
    const D r4 = r2 * r2;
    const D p01 = splat<D>(1.0) + r;
    const D p23 = splat<D>(0.5) + r * splat<D>(1.0 / 6.0);
    const D p45 = splat<D>(1.0 / 24.0) + r * splat<D>(1.0 / 120.0);
    const D p67 = splat<D>(1.0 / 720.0) + r * splat<D>(1.0 / 5040.0);
    const D p89 = splat<D>(1.0 / 40320.0) + r * splat<D>(1.0 / 362880.0);
    const D p = (p01 + p23 * r2) + ((p45 + p67 * r2) + p89 * r4) * r4;
    const mask_of<D> scale_bits = ((mask_of<D>)kf & 0x7ff) << 52;  // masked: no bit shifted out
    return p * (D)scale_bits;
}

// Splits finite x in [2^-1000, 2^1000] into x = 2^e m with m in
// [sqrt(1/2), sqrt(2)).
template <class D>
VESK_INLINE void log_reduce(const D& x, D& m, D& e)
{
    const mask_of<D> b = (mask_of<D>)x;
    const mask_of<D> mant = (b & 0x000fffffffffffffLL) | 0x3ff0000000000000LL;
    m = (D)mant;
    D ebias = (D)(((b >> 52) & 0x7ff) | 0x4330000000000000LL) - splat<D>(4503599627370496.0);
    const mask_of<D> big = m > splat<D>(1.4142135623730951);
    m = big ? m * splat<D>(0.5) : m;
    ebias = big ? ebias + splat<D>(1.0) : ebias;
    e = ebias - splat<D>(1023.0);
}

// e ln 2 + lm, with ln 2 in its two parts.
template <class D>
VESK_INLINE D add_exponent(const D& lm, const D& e)
{
    return e * splat<D>(kLn2Head) + (lm + e * splat<D>(kLn2Tail));
}

// ln(m * 2^e) from s = (m - 1) / (m + 1): 2 atanh(s) by its series to
// z^5/11 (z = s^2), plus e ln 2.
template <class D>
VESK_INLINE D log_series(const D& s, const D& e)
{
    const D z = s * s;
    const D z2 = z * z;
    const D p01 = splat<D>(1.0) + z * splat<D>(1.0 / 3.0);
    const D p23 = splat<D>(1.0 / 5.0) + z * splat<D>(1.0 / 7.0);
    const D p45 = splat<D>(1.0 / 9.0) + z * splat<D>(1.0 / 11.0);
    const D p = p01 + (p23 + p45 * z2) * z2;
    const D lm = splat<D>(2.0) * s * p;
    return add_exponent(lm, e);
}

// log(x) for finite x in [2^-1000, 2^1000] (callers guarantee it).
// log m = 2 atanh(s), s = (m - 1)/(m + 1), |s| <= 0.172, series
// 2s (1 + z/3 + ... + z^5/11) with z = s^2 <= 0.0295 (truncation below
// z^6/12 < 6e-11 relative to |log m| <= 0.35, so below 2^-35 absolute;
// rounding below 2^-50 (|log x| + 1)); e ln2 with ln2 split in head and
// tail. Stated bound used by callers:
// |log'(x) - log(x)| <= 2^-32 (|log'(x)| + 1), and for x >= 1 (x - 1
// exact while the exponent is 0, log x >= 0.3465 beyond):
// |log'(x) - log(x)| <= 2^-32 log'(x).
template <class D>
VESK_INLINE D log_approx(const D& x)
{
    D m, e;
    log_reduce(x, m, e);
    return log_series((m - splat<D>(1.0)) / (m + splat<D>(1.0)), e);
}

// log_approx's second half, for callers that form 1 / (m + 1) along with
// another reciprocal from one division: rm = 1 / (m + 1) with a relative
// error below 4 u (u = 2^-53) in place of the division. That moves s by
// at most 4 u relative beyond the 1 u of the division, so log m =
// 2 atanh(s) by at most 2.07 * 0.172 * 4 u < 2^-51 absolute: with the
// truncation (< 2^-35) and rounding (< 2^-50 (|log x| + 1)) of
// log_approx, the stated bound 2^-32 (|log'(x)| + 1) still holds.
template <class D>
VESK_INLINE D log_finish(const D& m, const D& e, const D& rm)
{
    return log_series((m - splat<D>(1.0)) * rm, e);
}

// log(x) for finite x in [2^-1000, 2^1000], more terms: the series of
// atanh to z^8/17, truncation below 2 |s| z^9 / (19 (1 - z)) < 2^-56
// relative to |log m| <= 0.35; the quotient s (1 u), the polynomial
// (2 u) and the two final additions (2 u of |log x| + 0.35) add below
// 2^-51 (|log x| + 1). Stated bound used by callers:
// |log'(x) - log(x)| <= 2^-48 (|log'(x)| + 1). For the per-candidate class
// constants, where a few values need no cheaper form.
template <class D>
VESK_INLINE D log_fine(const D& x)
{
    D m, e;
    log_reduce(x, m, e);
    const D s = (m - splat<D>(1.0)) / (m + splat<D>(1.0));
    const D z = s * s;
    const D z2 = z * z;
    const D z4 = z2 * z2;
    const D p01 = splat<D>(1.0) + z * splat<D>(1.0 / 3.0);
    const D p23 = splat<D>(1.0 / 5.0) + z * splat<D>(1.0 / 7.0);
    const D p45 = splat<D>(1.0 / 9.0) + z * splat<D>(1.0 / 11.0);
    const D p67 = splat<D>(1.0 / 13.0) + z * splat<D>(1.0 / 15.0);
    const D p = (p01 + p23 * z2) + ((p45 + p67 * z2) + z4 * splat<D>(1.0 / 17.0)) * z4;
    const D lm = splat<D>(2.0) * s * p;
    return add_exponent(lm, e);
}

}  // namespace vesk_simd

#endif
