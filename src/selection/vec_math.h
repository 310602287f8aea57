// Small vector helpers for the selection kernels (library private).
//
// GCC vector extensions: four doubles per vector. Compiled inside a
// function with target("avx2") they become ymm instructions, elsewhere
// pairs of SSE2 instructions; the results are the same either way because
// every operation is a plain IEEE operation (no contraction, no FMA).
//
// The approximate exp and log below are only ever used in the filter
// stage of a filter-and-refine kernel, never for a value that is stored or
// compared as a result; their error bounds are stated with each.
#ifndef VESK_VEC_MATH_H
#define VESK_VEC_MATH_H

#include <cstdint>
#include <cstring>

// The helpers are always inlined: no vector value crosses a call.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace vesk_kernels {

typedef double vd __attribute__((vector_size(32)));
typedef long long vl __attribute__((vector_size(32)));
// Unaligned views for loads and stores.
typedef double vdu __attribute__((vector_size(32), aligned(8)));
// Eight doubles: two registers' worth, for independent chains side by side.
typedef double vd8 __attribute__((vector_size(64)));
typedef long long vl8 __attribute__((vector_size(64)));
typedef double vd8u __attribute__((vector_size(64), aligned(8)));

#define VESK_INLINE inline __attribute__((always_inline))

VESK_INLINE vd load(const double* p) { return *reinterpret_cast<const vdu*>(p); }
VESK_INLINE vd8 load8(const double* p) { return *reinterpret_cast<const vd8u*>(p); }
VESK_INLINE void store(double* p, vd v) { *reinterpret_cast<vdu*>(p) = v; }
VESK_INLINE vd splat(double a) { return vd{a, a, a, a}; }
VESK_INLINE vd vabs(vd a)
{
    const long long m = 0x7fffffffffffffffLL;
    return (vd)((vl)a & vl{m, m, m, m});
}
VESK_INLINE vd select(vl m, vd a, vd b) { return m ? a : b; }
// True where a is finite (false for infinities and NaN).
VESK_INLINE vl finite(vd a) { return (a - a) == splat(0.0); }
VESK_INLINE bool any(vl m) { return (m[0] | m[1] | m[2] | m[3]) != 0; }
// True where every lane is set (all ones or, for masks, any non-zero).
VESK_INLINE bool all(vl m)
{
    const vl t = m & __builtin_shufflevector(m, m, 2, 3, 0, 1);
    return (t[0] & t[1]) != 0;
}

// exp(x) for x <= 0 (callers guarantee it; x may be far below -745).
// Reduction x = n ln2 + r with n = round(x / ln2), |r| <= 0.35 (ln2 split
// in a 32-bit head, exact in the product, and a tail); degree-9 Taylor
// polynomial of exp(r) (truncation below 0.35^10/10! < 8e-11 < 2^-33
// relative, evaluation rounding below 2^-50); scaling by 2^n through the
// exponent bits. Relative error below 2^-33 for x >= -707; below that the
// result is exp'(-707) < 2^-1019, within 2^-1019 of the true one.
// Stated bound used by callers: |exp'(x) - exp(x)| <= 2^-32 exp(x)
// + 2^-1000.
// Broadcast of a scalar to every lane of a vector type.
template <class V>
VESK_INLINE V bc(double a)
{
    return V{} + a;
}

template <class V>
VESK_INLINE V exp_approx(V x)
{
    // Below -707 the result is exp'(-707) < 2^-1019, within the stated
    // 2^-1000 of the true value.
    const V lo = bc<V>(-707.0);
    x = x < lo ? lo : x;
    // Rounding x / ln2 to the integer n by adding 1.5 * 2^52 + 1023: the
    // low mantissa bits then hold n + 1023, in [2, 1023] here, and shifted
    // to the exponent field give 2^n (a normal number).
    const V magic = bc<V>(6755399441056767.0);  // 1.5 * 2^52 + 1023
    const V kf = x * bc<V>(1.4426950408889634) + magic;
    const V n = kf - magic;
    const V r = (x - n * bc<V>(0.693145751953125)) - n * bc<V>(1.4286068203094172e-06);
    // Estrin's scheme: short dependency chains.
    const V r2 = r * r;
    const V r4 = r2 * r2;
    const V p01 = bc<V>(1.0) + r;
    const V p23 = bc<V>(0.5) + r * bc<V>(1.0 / 6.0);
    const V p45 = bc<V>(1.0 / 24.0) + r * bc<V>(1.0 / 120.0);
    const V p67 = bc<V>(1.0 / 720.0) + r * bc<V>(1.0 / 5040.0);
    const V p89 = bc<V>(1.0 / 40320.0) + r * bc<V>(1.0 / 362880.0);
    const V p = (p01 + p23 * r2) + ((p45 + p67 * r2) + p89 * r4) * r4;
    typedef decltype(x < x) M;
    const M scale_bits = ((M)kf & 0x7ff) << 52;  // masked: no bit shifted out
    return p * (V)scale_bits;
}

// log(x) for finite x in [2^-1000, 2^1000] (callers guarantee it).
// x = 2^e m with m in [sqrt(1/2), sqrt(2)); log m = 2 atanh(s),
// s = (m - 1)/(m + 1), |s| <= 0.172, series 2s (1 + z/3 + ... + z^5/11)
// with z = s^2 <= 0.0295 (truncation below z^6/12 < 6e-11 relative to
// |log m| <= 0.35, so below 2^-35 absolute; rounding below 2^-50 (|log x|
// + 1)); e ln2 with ln2 split in head and tail. Stated bound used by
// callers: |log'(x) - log(x)| <= 2^-32 (|log'(x)| + 1).
// The two halves of log_approx, for callers that form 1 / (m + 1) along
// with another reciprocal from one division: log_reduce splits x into
// m in [sqrt(1/2), sqrt(2)) and e; log_finish takes rm = 1 / (m + 1) with
// a relative error below 4 u (u = 2^-53) in place of the division. That
// moves s by at most 4 u relative beyond the 1 u of the division, so log m
// = 2 atanh(s) by at most 2.07 * 0.172 * 4 u < 2^-51 absolute: with the
// truncation (< 2^-35) and rounding (< 2^-50 (|log x| + 1)) above, the
// stated bound 2^-32 (|log'(x)| + 1) still holds.
template <class V>
VESK_INLINE void log_reduce(V x, V& m, V& e)
{
    typedef decltype(x < x) M;
    const M b = (M)x;
    const M mant = (b & 0x000fffffffffffffLL) | 0x3ff0000000000000LL;
    m = (V)mant;
    V ebias = (V)(((b >> 52) & 0x7ff) | 0x4330000000000000LL) - bc<V>(4503599627370496.0);
    const auto big = m > bc<V>(1.4142135623730951);
    m = big ? m * bc<V>(0.5) : m;
    ebias = big ? ebias + bc<V>(1.0) : ebias;
    e = ebias - bc<V>(1023.0);
}

// ln(m * 2^e) from s = (m - 1) / (m + 1): 2 atanh(s) by its series, plus
// e ln 2 in two parts.
template <class V>
VESK_INLINE V log_series(V s, V e)
{
    const V z = s * s;
    const V z2 = z * z;
    const V p01 = bc<V>(1.0) + z * bc<V>(1.0 / 3.0);
    const V p23 = bc<V>(1.0 / 5.0) + z * bc<V>(1.0 / 7.0);
    const V p45 = bc<V>(1.0 / 9.0) + z * bc<V>(1.0 / 11.0);
    const V p = p01 + (p23 + p45 * z2) * z2;
    const V lm = bc<V>(2.0) * s * p;
    return e * bc<V>(0.693145751953125) + (lm + e * bc<V>(1.4286068203094172e-06));
}

template <class V>
VESK_INLINE V log_finish(V m, V e, V rm)
{
    return log_series(V((m - bc<V>(1.0)) * rm), e);
}

template <class V>
VESK_INLINE V log_approx(V x)
{
    V m, e;
    log_reduce(x, m, e);
    return log_series(V((m - bc<V>(1.0)) / (m + bc<V>(1.0))), e);
}

// log(x) for finite x in [2^-1000, 2^1000], more terms: the series of
// atanh to z^8/17, truncation below 2 |s| z^9 / (19 (1 - z)) < 2^-56
// relative to |log m| <= 0.35; the quotient s (1 u), the polynomial
// (2 u) and the two final additions (2 u of |log x| + 0.35) add below
// 2^-51 (|log x| + 1). Stated bound used by callers:
// |log'(x) - log(x)| <= 2^-48 (|log'(x)| + 1). For the per-candidate class
// constants, where a few values need no cheaper form.
template <class V>
VESK_INLINE V log_fine(V x)
{
    V m, e;
    log_reduce(x, m, e);
    const V s = (m - bc<V>(1.0)) / (m + bc<V>(1.0));
    const V z = s * s;
    const V z2 = z * z;
    const V z4 = z2 * z2;
    const V p01 = bc<V>(1.0) + z * bc<V>(1.0 / 3.0);
    const V p23 = bc<V>(1.0 / 5.0) + z * bc<V>(1.0 / 7.0);
    const V p45 = bc<V>(1.0 / 9.0) + z * bc<V>(1.0 / 11.0);
    const V p67 = bc<V>(1.0 / 13.0) + z * bc<V>(1.0 / 15.0);
    const V p = (p01 + p23 * z2) + ((p45 + p67 * z2) + z4 * bc<V>(1.0 / 17.0)) * z4;
    const V lm = bc<V>(2.0) * s * p;
    return e * bc<V>(0.693145751953125) + (lm + e * bc<V>(1.4286068203094172e-06));
}

}  // namespace vesk_kernels

#endif
