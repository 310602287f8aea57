// Force-included when the library sources are compiled with clang for the
// sanitizer and fuzzing builds. GCC's __builtin_shuffle (lane permutation
// by a mask vector) has no clang counterpart under that name; this
// stand-in only moves lanes, so every value is the same as in the GCC
// build. Remove once the sources use __builtin_shufflevector, which both
// compilers know.
#ifndef VESK_FUZZ_CLANG_COMPAT_H
#define VESK_FUZZ_CLANG_COMPAT_H
#if defined(__clang__) && defined(__cplusplus)
template <class V, class M>
static inline V __builtin_shuffle(V a, V b, M mask)
{
    constexpr int N = sizeof(V) / sizeof(a[0]);
    V r = a;
    for (int i = 0; i < N; ++i) {
        const long long m = static_cast<long long>(mask[i]) & (2 * N - 1);
        r[i] = m < N ? a[m] : b[m - N];
    }
    return r;
}

template <class V, class M>
static inline V __builtin_shuffle(V a, M mask)
{
    constexpr int N = sizeof(V) / sizeof(a[0]);
    V r = a;
    for (int i = 0; i < N; ++i)
        r[i] = a[static_cast<long long>(mask[i]) & (N - 1)];
    return r;
}
#endif
#endif
