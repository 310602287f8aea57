// Vector-level dispatch (library private).
//
// A kernel is a struct with a static, always-inlined member template
// run<L>(), L a Level; dispatch<Kernel>(args...) runs run<L> compiled for
// the level in use: AVX-512 (F, DQ, BW and VL), AVX2 or the baseline ISA.
// A kernel picks its vector width and group sizes by L; every copy
// performs the same IEEE operations in the same order in each lane (no
// contraction, no FMA), so all levels give the same bits.
//
// The level in use is the highest the processor has, unless lowered by
// use_level (the veskisawrap entry point), which holds for every later
// call on every thread.
#ifndef VESK_SIMD_DISPATCH_H
#define VESK_SIMD_DISPATCH_H

#include "vector.h"

#include <atomic>
#include <type_traits>
#include <utility>

namespace vesk_simd {

// The vector levels, in rising order.
enum Level : int { kBaseline = 0, kAvx2 = 1, kAvx512 = 2 };

// The highest level the processor (and the operating system's saving of
// its registers, which the compiler's check includes) supports.
inline Level cpu_level()
{
    static const Level level = [] {
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
            __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl"))
            return kAvx512;
        if (__builtin_cpu_supports("avx2"))
            return kAvx2;
        return kBaseline;
    }();
    return level;
}

// The highest level asked for; the processor's limit applies on top.
inline std::atomic<int> asked_level{kAvx512};

// The level the kernels run at.
inline Level active_level()
{
    const int asked = asked_level.load(std::memory_order_relaxed);
    const Level have = cpu_level();
    return asked < have ? static_cast<Level>(asked) : have;
}

// Asks for level `asked` (a negative value only reports, a value above
// kAvx512 means the highest); returns the level in use from then on,
// min(asked, cpu_level()).
inline Level use_level(int asked)
{
    if (asked >= 0)
        asked_level.store(asked < kAvx512 ? asked : kAvx512, std::memory_order_relaxed);
    return active_level();
}

// The vector type of a level's kernels: eight doubles at AVX-512, four
// below.
template <Level L>
using level_vector = std::conditional_t<L == kAvx512, vd8, vd>;

template <class Kernel, class... Args>
__attribute__((target("avx512f,avx512dq,avx512bw,avx512vl"))) void run_avx512(Args&&... args)
{
    Kernel::template run<kAvx512>(std::forward<Args>(args)...);
}

template <class Kernel, class... Args>
__attribute__((target("avx2"))) void run_avx2(Args&&... args)
{
    Kernel::template run<kAvx2>(std::forward<Args>(args)...);
}

template <class Kernel, class... Args>
void run_baseline(Args&&... args)
{
    Kernel::template run<kBaseline>(std::forward<Args>(args)...);
}

template <class Kernel, class... Args>
void dispatch(Args&&... args)
{
    switch (active_level()) {
    case kAvx512: run_avx512<Kernel>(std::forward<Args>(args)...); return;
    case kAvx2: run_avx2<Kernel>(std::forward<Args>(args)...); return;
    default: run_baseline<Kernel>(std::forward<Args>(args)...); return;
    }
}

}  // namespace vesk_simd

#endif
