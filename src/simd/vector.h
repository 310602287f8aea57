// Four-double vectors and their helpers (library private).
//
// GCC vector extensions: four doubles per vector. Compiled inside a
// function with target("avx2") they become ymm instructions, elsewhere
// pairs of SSE2 instructions; the results are the same either way because
// every operation is a plain IEEE operation (no contraction, no FMA).
//
// Every helper is always inlined and takes its vectors by reference, so no
// vector value crosses a real call. GCC still warns (-Wpsabi), at the helpers'
// definitions, when a file compiles them for the baseline ISA, about the
// ABI of calls that never happen; the .cpp files that use them ignore that
// one warning and say so (never a header: it would reach its includers).
#ifndef VESK_SIMD_VECTOR_H
#define VESK_SIMD_VECTOR_H

#define VESK_INLINE inline __attribute__((always_inline))

namespace vesk_simd {

typedef double vd __attribute__((vector_size(32)));
typedef long long vl __attribute__((vector_size(32)));
// Unaligned view for loads and stores.
typedef double vdu __attribute__((vector_size(32), aligned(8)));

VESK_INLINE vd load(const double* p) { return *reinterpret_cast<const vdu*>(p); }
VESK_INLINE void store(double* p, const vd& v) { *reinterpret_cast<vdu*>(p) = v; }
VESK_INLINE vd splat(double a) { return vd{a, a, a, a}; }
VESK_INLINE vd vabs(const vd& a)
{
    const long long m = 0x7fffffffffffffffLL;
    return (vd)((vl)a & vl{m, m, m, m});
}
VESK_INLINE vd select(const vl& m, const vd& a, const vd& b) { return m ? a : b; }
// True where a is finite (false for infinities and NaN).
VESK_INLINE vl finite(const vd& a) { return (a - a) == splat(0.0); }
VESK_INLINE bool any(const vl& m) { return (m[0] | m[1] | m[2] | m[3]) != 0; }
// True where every lane is set (all ones or, for masks, any non-zero).
VESK_INLINE bool all(const vl& m)
{
    const vl t = m & __builtin_shufflevector(m, m, 2, 3, 0, 1);
    return (t[0] & t[1]) != 0;
}

}  // namespace vesk_simd

#endif
