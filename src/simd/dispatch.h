// Vector-width dispatch (library private).
//
// A kernel is a struct with a static, always-inlined member template
// run<AVX2>(); dispatch() runs run<true> compiled for AVX2 when the
// processor has AVX2, else run<false> compiled for the baseline ISA (a
// kernel may pick its group widths by the flag). Both copies perform the same IEEE operations in the
// same order, so they give the same bits.
#ifndef VESK_SIMD_DISPATCH_H
#define VESK_SIMD_DISPATCH_H

#include <utility>

namespace vesk_simd {

inline bool have_avx2()
{
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

template <class Kernel, class... Args>
__attribute__((target("avx2"))) void run_avx2(Args&&... args)
{
    Kernel::template run<true>(std::forward<Args>(args)...);
}

template <class Kernel, class... Args>
void run_baseline(Args&&... args)
{
    Kernel::template run<false>(std::forward<Args>(args)...);
}

template <class Kernel, class... Args>
void dispatch(Args&&... args)
{
    if (have_avx2())
        run_avx2<Kernel>(std::forward<Args>(args)...);
    else
        run_baseline<Kernel>(std::forward<Args>(args)...);
}

}  // namespace vesk_simd

#endif
