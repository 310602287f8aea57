// The approximate deviance terms of G groups of W lanes and their error
// bounds (library private), shared by both deviance scans; lane by lane,
// the same at every width. Derivation: docs/kernels.md, "The deviance
// filter".
#ifndef VESK_DEVIANCE_TERMS_H
#define VESK_DEVIANCE_TERMS_H

#include "../simd/approx_math.h"
#include "filter_bound.h"

namespace vesk_kernels {

// The constants of a lane's error term for K classes (docs/kernels.md,
// "The deviance filter"). The term's bound B3 + E2 + cK (F3 + E2) + floor1,
// with B3 = rel T + xrel X + floor3 and F3 = T + B3, is evaluated as
// A + (1 + cK) E2 with A = (1 + cK) B3 + cK T + floor1 (coefficients r1,
// r2, r3) and A in place of B3 in F3; (1 + cK) E2 is k1 E F3 for E up to
// 2^-7, else k2 E.
template <class D>
struct TermBound {
    D r1, r2, r3, k1, k2;
    explicit VESK_INLINE TermBound(int K)
    {
        const double u = 0x1p-53;
        const double g = 2.003 * (K - 1) * u;
        const double rel = 0x1.01p-32, xrel = 0x1.01p-31 + g, floor3 = g + K * 0x1p-998;
        const double cK = (5.0 + K * (754.0 + 1.01 * K)) * u;
        const double floor1 = 2.011 * (K - 1) * u + K * 0x1p-1070;
        const double c4 = 1.0 + 2.0 * cK;  // 1 + cK and the rounding of the products
        r1 = splat<D>(c4 * rel + cK);
        r2 = splat<D>(c4 * xrel);
        r3 = splat<D>(c4 * floor3 + floor1);
        k1 = splat<D>(1.01 * c4);
        k2 = splat<D>(2.0 * c4);
    }
};

// The error term of a lane with approximate term T, X = sum - 1 and
// trial-score bound E: the approximate evaluation, the scores' error
// (relative to the term once E is small) and the exact evaluation.
template <class D>
VESK_INLINE D term_bound(const TermBound<D>& b, const D& T, const D& X, const D& E)
{
    const D A = b.r1 * T + b.r2 * X + b.r3;
    const D E2 = select(E <= splat<D>(0x1p-7), b.k1 * E * (T + A), b.k2 * E);
    return A + E2;
}

// G groups of W lanes side by side (independent chains of exp and
// log), W the lanes of D. t: K blocks of W G trial scores, block k holding
// class k of every lane; ty and E: the own-class score and error bound of
// each lane; term and eps: the lane's approximate term F' and its error
// bound.
template <int G, class D>
VESK_INLINE void deviance_terms(const double* t, int K, const D* ty, const D* E, D* term, D* eps)
{
    const int W = lanes_of<D>;
    D m[G], sum[G];
    for (int g = 0; g < G; ++g) {
        m[g] = load<D>(t + W * g);
        sum[g] = splat<D>(0.0);
    }
    for (int k = 1; k < K; ++k)
        for (int g = 0; g < G; ++g) {
            const D tk = load<D>(t + W * (G * k + g));
            m[g] = select(tk < m[g], tk, m[g]);
        }
    for (int k = 0; k < K; ++k)
        for (int g = 0; g < G; ++g)
            sum[g] = sum[g] + exp_approx(splat<D>(-0.5) * (load<D>(t + W * (G * k + g)) - m[g]));
    const TermBound<D> b(K);
    for (int g = 0; g < G; ++g) {
        const D dty = ty[g] - m[g];
        term[g] = splat<D>(2.0) * log_approx(sum[g]) + dty;
        eps[g] = term_bound(b, term[g], sum[g] - splat<D>(1.0), E[g]);
    }
}

// The bound on |D - D'| stored for the driver, from the approximate
// deviance D' and the sum E of the samples' eps over n samples.
VESK_INLINE double final_bound(double D, double E, int n)
{
    return 2.0 * (E + 2.02 * n * 0x1p-53 * (D + E)) + kTiny;
}

}  // namespace vesk_kernels

#endif
