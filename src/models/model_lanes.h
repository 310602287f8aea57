// Vectors of W doubles for the fitting and prediction kernels (library
// private).
//
// W = 4 (ymm with AVX2, SSE pairs on the baseline ISA) or W = 8 (zmm with
// AVX-512). Every helper is a plain IEEE operation per lane, so a kernel
// gives the same bits at every width; transposes only move values.
#ifndef VESK_MODEL_LANES_H
#define VESK_MODEL_LANES_H

#include "../simd/dispatch.h"
#include "../simd/vector.h"

namespace vesk_lanes {

// Lanes per vector at a dispatch level.
template <vesk_simd::Level L>
constexpr int width = L == vesk_simd::kAvx512 ? 8 : 4;

template <int W>
struct Lanes;

template <>
struct Lanes<4> {
    typedef double v __attribute__((vector_size(32)));
    typedef double u __attribute__((vector_size(32), aligned(8)));
};

template <>
struct Lanes<8> {
    typedef double v __attribute__((vector_size(64)));
    typedef double u __attribute__((vector_size(64), aligned(8)));
};

template <int W>
using vec = typename Lanes<W>::v;

template <int W>
VESK_INLINE vec<W> load(const double* p)
{
    return *reinterpret_cast<const typename Lanes<W>::u*>(p);
}

template <int W>
VESK_INLINE void store(double* p, const vec<W>& a)
{
    *reinterpret_cast<typename Lanes<W>::u*>(p) = a;
}

// Every lane a (no arithmetic: -0.0 and NaN payloads stay as they are);
// one broadcast instruction.
template <int W>
VESK_INLINE vec<W> splat(double a);

template <>
VESK_INLINE vec<4> splat<4>(double a)
{
    const vec<4> r = {a};
    return __builtin_shufflevector(r, r, 0, 0, 0, 0);
}

template <>
VESK_INLINE vec<8> splat<8>(double a)
{
    const vec<8> r = {a};
    return __builtin_shufflevector(r, r, 0, 0, 0, 0, 0, 0, 0, 0);
}

// r[l] becomes column l of the W x W block whose row i is r[i].
VESK_INLINE void transpose(vec<4>* r)
{
    const vec<4> t0 = __builtin_shufflevector(r[0], r[1], 0, 4, 2, 6);
    const vec<4> t1 = __builtin_shufflevector(r[0], r[1], 1, 5, 3, 7);
    const vec<4> t2 = __builtin_shufflevector(r[2], r[3], 0, 4, 2, 6);
    const vec<4> t3 = __builtin_shufflevector(r[2], r[3], 1, 5, 3, 7);
    r[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
    r[1] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
    r[2] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
    r[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

VESK_INLINE void transpose(vec<8>* r)
{
    vec<8> s[8], u[8];
    for (int i = 0; i < 4; ++i) {
        s[2 * i] = __builtin_shufflevector(r[2 * i], r[2 * i + 1], 0, 8, 2, 10, 4, 12, 6, 14);
        s[2 * i + 1] = __builtin_shufflevector(r[2 * i], r[2 * i + 1], 1, 9, 3, 11, 5, 13, 7, 15);
    }
    // u[0], u[1], u[2], u[3]: rows 0-3 of columns (0, 4), (1, 5), (2, 6),
    // (3, 7); u[4 + c]: the same of rows 4-7.
    for (int h = 0; h < 2; ++h) {
        const vec<8>* a = s + 4 * h;
        u[4 * h + 0] = __builtin_shufflevector(a[0], a[2], 0, 1, 8, 9, 4, 5, 12, 13);
        u[4 * h + 2] = __builtin_shufflevector(a[0], a[2], 2, 3, 10, 11, 6, 7, 14, 15);
        u[4 * h + 1] = __builtin_shufflevector(a[1], a[3], 0, 1, 8, 9, 4, 5, 12, 13);
        u[4 * h + 3] = __builtin_shufflevector(a[1], a[3], 2, 3, 10, 11, 6, 7, 14, 15);
    }
    for (int c = 0; c < 4; ++c) {
        r[c] = __builtin_shufflevector(u[c], u[4 + c], 0, 1, 2, 3, 8, 9, 10, 11);
        r[c + 4] = __builtin_shufflevector(u[c], u[4 + c], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}

}  // namespace vesk_lanes

#endif
