// The approximate deviance terms of G groups of W lanes and their error
// bounds (library private), shared by both deviance scans; lane by lane,
// the same at every width. Derivation: docs/kernels.md, "The deviance
// filter".
#ifndef VESK_DEVIANCE_TERMS_H
#define VESK_DEVIANCE_TERMS_H

#include "../simd/approx_math.h"
#include "filter_bound.h"

namespace vesk_kernels {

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
    for (int g = 0; g < G; ++g) {
        const D dty = ty[g] - m[g];
        term[g] = splat<D>(2.0) * log_approx(sum[g]) + dty;
        eps[g] = splat<D>(2.5) * E[g] + splat<D>(0x1p-28 * (K + 4)) + splat<D>(0x1p-48) * (dty + term[g]);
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
