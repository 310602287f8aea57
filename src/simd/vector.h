// Double vectors of four and eight lanes and their helpers (library private).
//
// GCC vector extensions. Compiled inside a function with
// target("avx512f,...") an eight-double vector is one zmm register, with
// target("avx2") four doubles are one ymm register, and for the baseline
// ISA pairs of SSE2 registers; the results are the same either way because
// every operation is a plain IEEE operation (no contraction, no FMA) on
// each lane.
//
// The helpers are templates over the vector type D (vd or vd8), so one
// kernel serves every width; load<D> and splat<D> name the width, the
// others take it from their arguments. load(p) and splat(a) without a
// type give four lanes.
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

// W doubles, W 64-bit integer lanes (comparison masks: all ones or zero),
// and the unaligned view of W doubles for loads and stores.
template <int W>
struct Width {
    typedef double D __attribute__((vector_size(8 * W)));
    typedef long long M __attribute__((vector_size(8 * W)));
    typedef double U __attribute__((vector_size(8 * W), aligned(8)));
};

typedef Width<4>::D vd;
typedef Width<4>::M vl;
typedef Width<8>::D vd8;
typedef Width<8>::M vl8;

// The number of lanes of a vector type, and its mask type.
template <class D>
constexpr int lanes_of = static_cast<int>(sizeof(D) / sizeof(double));
template <class D>
using mask_of = typename Width<lanes_of<D>>::M;

template <class D>
VESK_INLINE D load(const double* p)
{
    return *reinterpret_cast<const typename Width<lanes_of<D>>::U*>(p);
}
template <class D>
VESK_INLINE void store(double* p, const D& v)
{
    *reinterpret_cast<typename Width<lanes_of<D>>::U*>(p) = v;
}
// A splat of eight lanes from a splat of four: GCC builds an eight-lane
// vector of scalars, in a function compiled without AVX-512, one masked
// lane after the other even after inlining into AVX-512 code; a shuffle of
// four lanes becomes one broadcast.
template <class D>
VESK_INLINE D splat(double a)
{
    const vd v = {a, a, a, a};
    if constexpr (lanes_of<D> == 4)
        return v;
    else
        return __builtin_shufflevector(v, v, 0, 0, 0, 0, 0, 0, 0, 0);
}
template <class M>
VESK_INLINE M splat_mask(long long a)
{
    const vl v = {a, a, a, a};
    if constexpr (lanes_of<M> == 4)
        return v;
    else
        return __builtin_shufflevector(v, v, 0, 0, 0, 0, 0, 0, 0, 0);
}
VESK_INLINE vd load(const double* p) { return load<vd>(p); }
VESK_INLINE vd splat(double a) { return vd{a, a, a, a}; }

template <class D>
VESK_INLINE D vabs(const D& a)
{
    typedef mask_of<D> M;
    return (D)((M)a & splat_mask<M>(0x7fffffffffffffffLL));
}
// A comparison's mask as a value of its own, to combine with other masks
// (&, |). GCC 12 folds two comparisons joined in a function compiled
// without AVX-512 (every kernel below the dispatch) into a form that it
// then splits into scalar comparisons once inlined into AVX-512 code; the
// empty asm keeps each mask of eight lanes a vector. Four lanes need
// nothing, nor does Clang (which refuses a 512-bit operand in a function
// compiled without AVX-512).
template <class M>
VESK_INLINE M mask(M m)
{
#if defined(__GNUC__) && !defined(__clang__)
    if constexpr (lanes_of<M> == 8)
        __asm__("" : "+v"(m));
#endif
    return m;
}
template <class D>
VESK_INLINE D select(const mask_of<D>& m, const D& a, const D& b)
{
    return m ? a : b;
}
// True where a is finite (false for infinities and NaN).
template <class D>
VESK_INLINE mask_of<D> finite(const D& a)
{
    return (a - a) == splat<D>(0.0);
}
// The vector of at(0), ..., at(W - 1) (doubles from scattered places), built
// four lanes at a time and joined (as for splat).
template <class D, class At>
VESK_INLINE D gather(At at)
{
    const vd lo = {at(0), at(1), at(2), at(3)};
    if constexpr (lanes_of<D> == 4) {
        return lo;
    } else {
        const vd hi = {at(4), at(5), at(6), at(7)};
        return __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7);
    }
}
// Lanes 4H .. 4H + 3 of v as four lanes.
template <int H, class V>
VESK_INLINE auto quarter(const V& v)
{
    if constexpr (lanes_of<V> == 4)
        return v;
    else
        return __builtin_shufflevector(v, v, 4 * H, 4 * H + 1, 4 * H + 2, 4 * H + 3);
}
// The OR (or AND) of the halves of a mask of eight lanes, as four lanes.
VESK_INLINE vl fold_or(const vl8& m) { return quarter<0>(m) | quarter<1>(m); }
VESK_INLINE vl fold_and(const vl8& m) { return quarter<0>(m) & quarter<1>(m); }
VESK_INLINE const vl& fold_or(const vl& m) { return m; }
VESK_INLINE const vl& fold_and(const vl& m) { return m; }
// Each lane: all ones where every lane of its group of four (lanes 4h ..
// 4h + 3) is all ones, else zero; for masks.
template <class M>
VESK_INLINE M quad_all(const M& m)
{
    if constexpr (lanes_of<M> == 4) {
        const M t = m & __builtin_shufflevector(m, m, 1, 0, 3, 2);
        return t & __builtin_shufflevector(t, t, 2, 3, 0, 1);
    } else {
        const M t = m & __builtin_shufflevector(m, m, 1, 0, 3, 2, 5, 4, 7, 6);
        return t & __builtin_shufflevector(t, t, 2, 3, 0, 1, 6, 7, 4, 5);
    }
}
// True where some lane is set (non-zero).
template <class M>
VESK_INLINE bool any(const M& m)
{
    const vl f = fold_or(m);
    return (f[0] | f[1] | f[2] | f[3]) != 0;
}
// True where every lane is all ones (a comparison's mask).
template <class M>
VESK_INLINE bool all(const M& m)
{
    const vl f = fold_and(m);
    const vl t = f & __builtin_shufflevector(f, f, 2, 3, 0, 1);
    return (t[0] & t[1]) != 0;
}

}  // namespace vesk_simd

#endif
