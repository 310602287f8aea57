// The stated error bounds of the approximate exp and log
// (src/simd/approx_math.h) that the filters of the selection kernels rely
// on (docs/kernels.md, "Approximate functions").

// The vector helpers are always inlined: no vector crosses a call (see
// src/simd/vector.h on the one warning ignored).
#pragma GCC diagnostic ignored "-Wpsabi"

#include "../src/simd/approx_math.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

// The error bounds of the approximate exp and log that the deviance filter
// (and the own-class logarithm of the error-count filter) rely on, at the
// points where such approximations break: the ends of the reduction
// interval, the flush to zero below -707, the mantissa split at sqrt(2),
// the ends of the covered range and arguments next to 1.
TEST(ApproxMath, StatedErrorBoundsHold)
{
    using vesk_simd::vd;
    auto exp1 = [](double x) { return vesk_simd::exp_approx(vd{x, x, x, x})[0]; };
    auto log1 = [](double x) { return vesk_simd::log_approx(vd{x, x, x, x})[0]; };
    auto logf = [](double x) { return vesk_simd::log_fine(vd{x, x, x, x})[0]; };
    std::vector<double> xs = {0.0, -0.0, -0x1p-1074, -1e-300, -707.0, -707.25, -708.0, -745.2,
                              -1e308, -0.34657359027997264, -0.34657359027997270};
    const double ln2 = 0.6931471805599453;
    for (int n = -1022; n <= 0; ++n)
        for (double h : {-0.5, 0.0, 0.5}) {
            const double c = (n + h) * ln2;
            double a = c, b = c;
            for (int s = 0; s < 3; ++s) {
                xs.push_back(a = std::nextafter(a, -HUGE_VAL));
                xs.push_back(b = std::nextafter(b, HUGE_VAL));
            }
            xs.push_back(c);
        }
    std::mt19937_64 gen(3);
    std::uniform_real_distribution<double> ux(-720.0, 0.0);
    for (int i = 0; i < 200000; ++i)
        xs.push_back(ux(gen));
    double worst = 0.0;
    for (double x : xs) {
        if (x > 0)
            continue;
        const double e = std::exp(x);
        const double err = std::fabs(exp1(x) - e);
        const double bound = 0x1p-32 * e + 0x1p-1000;
        ASSERT_LE(err, bound) << "exp at " << x;
        worst = std::max(worst, err / bound);
    }
    EXPECT_LT(worst, 1.0);

    std::vector<double> ls;
    for (int e = -1000; e < 1000; ++e)
        for (double mnt : {1.0, 1.0 + 0x1p-52, 1.4142135623730949, 1.4142135623730951,
                           1.4142135623730954, 2.0 - 0x1p-52, 1.2, 1.7})
            ls.push_back(std::ldexp(mnt, e));
    for (int s = 1; s < 64; ++s) {
        ls.push_back(1.0 + s * 0x1p-52);
        ls.push_back(1.0 - s * 0x1p-53);
    }
    std::uniform_real_distribution<double> um(1.0, 2.0);
    std::uniform_int_distribution<int> ue(-1000, 999);
    for (int i = 0; i < 200000; ++i)
        ls.push_back(std::ldexp(um(gen), ue(gen)));
    for (double x : ls) {
        if (!(x >= 0x1p-1000 && x <= 0x1p1000))
            continue;
        const double l = log1(x);
        ASSERT_LE(std::fabs(l - std::log(x)), 0x1p-32 * (std::fabs(l) + 1.0)) << "log at " << x;
        // std::log is within an ulp, far below this bound.
        const double lf = logf(x);
        ASSERT_LE(std::fabs(lf - std::log(x)), 0x1p-48 * (std::fabs(lf) + 1.0))
            << "fine log at " << x;
    }
    // Where the deviance sums lie, [1, K]: log'(1) is exactly 0.
    EXPECT_EQ(0.0, log1(1.0));
    EXPECT_EQ(1.0, exp1(0.0));
}

}  // namespace
