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

// G groups of W candidates c .. c + W G - 1 of one sample (table row
// `row`, scores sc, own class y), W the lanes of D: their terms and error
// terms are added to the candidates' running sums.
template <class D, int G>
VESK_INLINE void tabulated_groups(StepWork& w, const double* row, const double* sc, int y, int c,
                                  double* t)
{
    const int W = lanes_of<D>;
    const int K = w.K;
    D acc[G], ty[G], E[G], term[G], eps[G];
    const double* q[W * G];
    for (int l = 0; l < W * G; ++l)
        q[l] = row + static_cast<long>(w.cand[c + l] - 1) * K;
    for (int g = 0; g < G; ++g)
        acc[g] = splat<D>(0.0);
    for (int k = 0; k < K; ++k)
        for (int g = 0; g < G; ++g) {
            const double** qg = q + W * g;
            const D tk = splat<D>(sc[k]) + gather<D>([&](int l) { return qg[l][k]; });
            store(t + W * (G * k + g), tk);
            acc[g] = acc[g] + tk;
        }
    for (int g = 0; g < G; ++g) {
        ty[g] = load<D>(t + W * (G * (y - 1) + g));
        E[g] = select(finite(acc[g]), splat<D>(0.0), splat<D>(NAN));
    }
    deviance_terms<G>(t, K, ty, E, term, eps);
    for (int g = 0; g < G; ++g) {
        store(w.dapprox + c + W * g, load<D>(w.dapprox + c + W * g) + term[g]);
        store(w.dbound + c + W * g, load<D>(w.dbound + c + W * g) + eps[g]);
    }
}

// Eight lanes at AVX-512, four below; every whole group of four
// candidates is approximated, the last ncand mod 4 are exact, at every
// width.
struct TableDevianceScan {
    template <vesk_simd::Level LEVEL>
    static VESK_INLINE void run(Robject& r, const TMatrix<double>& S, StepWork& w)
    {
        typedef vesk_simd::level_vector<LEVEL> D;
        const int W = lanes_of<D>;
        const int G = kSideBySide / W;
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
            for (; c + W * G <= c4; c += W * G)
                tabulated_groups<D, G>(w, row, sc, y, c, t);
            for (; c + W <= c4; c += W)
                tabulated_groups<D, 1>(w, row, sc, y, c, t);
            for (; c < c4; c += 4)
                tabulated_groups<vd, 1>(w, row, sc, y, c, t);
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

