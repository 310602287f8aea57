// The deviance scan from the table of exact contributions: the trial
// scores are exact, only exp and log are approximate (docs/kernels.md,
// "The deviance filter" and "The tabulated scans"). Reads the table in
// storage order, groups of four candidates of one sample side by side.
// The vector helpers are always inlined and take vectors by reference: no
// vector crosses a call. GCC still reports, at the helpers' definitions,
// that returning a vector from a baseline-ISA function would change the
// ABI; this file ignores that one warning.
#pragma GCC diagnostic ignored "-Wpsabi"
#include "deviance_terms.h"
#include "exact_eval.h"
#include "step_kernels.h"

#include "../simd/dispatch.h"

namespace vesk_kernels {

namespace {

// G groups of four candidates c .. c + 4G - 1 of one sample (table row
// `row`, scores sc, own class y): their terms and error terms are added to
// the candidates' running sums.
template <int G>
VESK_INLINE void tabulated_groups(StepWork& w, const double* row, const double* sc, int y, int c,
                                  double* t)
{
    const int K = w.K;
    vd acc[G], ty[G], E[G], term[G], eps[G];
    const double* q[4 * G];
    for (int l = 0; l < 4 * G; ++l)
        q[l] = row + static_cast<long>(w.cand[c + l] - 1) * K;
    for (int g = 0; g < G; ++g)
        acc[g] = splat(0.0);
    for (int k = 0; k < K; ++k)
        for (int g = 0; g < G; ++g) {
            const double** qg = q + 4 * g;
            const vd tk = splat(sc[k]) + vd{qg[0][k], qg[1][k], qg[2][k], qg[3][k]};
            store(t + 4 * (G * k + g), tk);
            acc[g] = acc[g] + tk;
        }
    for (int g = 0; g < G; ++g) {
        ty[g] = load(t + 4 * (G * (y - 1) + g));
        E[g] = select(finite(acc[g]), splat(0.0), splat(NAN));
    }
    deviance_terms<G>(t, K, ty, E, term, eps);
    for (int g = 0; g < G; ++g) {
        store(w.dapprox + c + 4 * g, load(w.dapprox + c + 4 * g) + term[g]);
        store(w.dbound + c + 4 * g, load(w.dbound + c + 4 * g) + eps[g]);
    }
}

struct TableDevianceScan {
    template <vesk_simd::Level LEVEL>
    static VESK_INLINE void run(Robject& r, const TMatrix<double>& S, StepWork& w)
    {
        const int n = w.n;
        const int p = w.p;
        const int K = w.K;
        double* t = w.tgroups;
        double* sc = w.srow;  // the sample's K scores
        for (int c = 0; c < w.ncand; ++c)
            w.dapprox[c] = w.dbound[c] = 0.0;
        const int c4 = w.ncand & ~3;
        for (int i = 0; i < n; ++i) {
            for (int k = 0; k < K; ++k)
                sc[k] = S.elem[i + static_cast<long>(k) * n];
            const double* row = r.table + static_cast<long>(i) * p * K;
            const int y = w.ylab[i];
            int c = 0;
            for (; c + 4 * kGroups <= c4; c += 4 * kGroups)
                tabulated_groups<kGroups>(w, row, sc, y, c, t);
            for (; c < c4; c += 4)
                tabulated_groups<1>(w, row, sc, y, c, t);
            for (; c < w.ncand; ++c)
                w.dapprox[c] += exact_term(r, S, i + 1, w.cand[c], w.trial);
        }
        for (int c = 0; c < w.ncand; ++c)
            w.dbound[c] = final_bound(w.dapprox[c], w.dbound[c], n);
    }
};

}  // namespace

void deviances_tabulated(Robject& r, const TMatrix<double>& S, StepWork& w)
{
    vesk_simd::dispatch<TableDevianceScan>(r, S, w);
}

}  // namespace vesk_kernels

