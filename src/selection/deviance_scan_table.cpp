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

#include <cstdint>
#include <utility>

namespace vesk_kernels {

namespace {

// Eight consecutive candidates of K classes (K <= 8) have their 8K table
// values of a sample in a row; lane l of class k is element e = l K + k,
// in vector e / 8 of the row at lane e mod 8. class_lanes<K, k> gathers
// them by shuffles of those vectors, the first two joined and each further
// one shuffled in.
template <int K, int k>
struct ClassLanes {
    static constexpr int elem(int l) { return l * K + k; }
    static constexpr int last = (7 * K + k) / 8;  // the first is vector 0
    static constexpr int start(int l)
    {
        return elem(l) / 8 == 0 ? elem(l) % 8 : elem(l) / 8 == 1 ? 8 + elem(l) % 8 : 0;
    }
    static constexpr int step(int j, int l) { return elem(l) / 8 == j ? 8 + elem(l) % 8 : l; }
};

template <int K, int k, int... L>
VESK_INLINE vd8 class_start(const vd8* v, std::integer_sequence<int, L...>)
{
    if constexpr (ClassLanes<K, k>::last == 0)
        return __builtin_shufflevector(v[0], v[0], ClassLanes<K, k>::elem(L)...);
    else
        return __builtin_shufflevector(v[0], v[1], ClassLanes<K, k>::start(L)...);
}

template <int K, int k, int j, int... L>
VESK_INLINE vd8 class_rest(const vd8& acc, const vd8* v, std::integer_sequence<int, L...> lanes)
{
    if constexpr (j > ClassLanes<K, k>::last)
        return acc;
    else
        return class_rest<K, k, j + 1>(
            __builtin_shufflevector(acc, v[j], ClassLanes<K, k>::step(j, L)...), v, lanes);
}

template <int K, int k>
VESK_INLINE vd8 class_lanes(const vd8* v)
{
    const auto lanes = std::make_integer_sequence<int, 8>();
    return class_rest<K, k, 2>(class_start<K, k>(v, lanes), v, lanes);
}

// All K classes of eight consecutive candidates from their row q.
template <int K, int... k>
VESK_INLINE void all_classes(const double* q, vd8* out, std::integer_sequence<int, k...>)
{
    vd8 v[K];
    for (int j = 0; j < K; ++j)
        v[j] = load<vd8>(q + 8 * j);
    ((out[k] = class_lanes<K, k>(v)), ...);
}

// G groups of W candidates c .. c + W G - 1 of one sample (table row
// `row`, scores sc, own class y), W the lanes of D: their terms and error
// terms are added to the candidates' running sums.
// KC: the number of classes when known at compile time (eight lanes then
// take a group of consecutive candidates by shuffles), else 0.
template <class D, int G, int KC>
VESK_INLINE void tabulated_groups(StepWork& w, const double* row, const double* sc, int y, int c,
                                  double* t)
{
    const int W = lanes_of<D>;
    const int K = KC ? KC : w.K;
    D acc[G], ty[G], E[G], term[G], eps[G];
    const double* q[W * G];
    for (int l = 0; l < W * G; ++l)
        q[l] = row + static_cast<long>(w.cand[c + l] - 1) * K;
    for (int g = 0; g < G; ++g)
        acc[g] = splat<D>(0.0);
    if constexpr (KC > 0 && W == 8) {
        // Each group's classes: by shuffles when its candidates are
        // consecutive, else gathered; then added in class order.
        D Q[G][KC];
        for (int g = 0; g < G; ++g) {
            const double** qg = q + W * g;
            if (qg[W - 1] == qg[0] + (W - 1) * K) {
                all_classes<KC>(qg[0], Q[g], std::make_integer_sequence<int, KC>());
            } else {
                for (int k = 0; k < K; ++k)
                    Q[g][k] = gather<D>([&](int l) { return qg[l][k]; });
            }
        }
        for (int k = 0; k < K; ++k)
            for (int g = 0; g < G; ++g) {
                const D tk = splat<D>(sc[k]) + Q[g][k];
                store(t + W * (G * k + g), tk);
                acc[g] = acc[g] + tk;
            }
    } else {
        for (int k = 0; k < K; ++k)
            for (int g = 0; g < G; ++g) {
                const double** qg = q + W * g;
                const D tk = splat<D>(sc[k]) + gather<D>([&](int l) { return qg[l][k]; });
                store(t + W * (G * k + g), tk);
                acc[g] = acc[g] + tk;
            }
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

// Every whole group of four candidates is approximated, the last ncand mod
// 4 are exact, at every width. KC as for tabulated_groups.
template <class D, int KC>
VESK_INLINE void tabulated_scan(Robject& r, const TMatrix<double>& S, StepWork& w)
{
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
        for (; c + W * G <= c4; c += W * G) {
            // The row 8 KB ahead of the group (past its end, only a
            // request), a cache line at a time.
            const std::uintptr_t ahead =
                reinterpret_cast<std::uintptr_t>(row + static_cast<long>(w.cand[c] - 1) * K) + 8192;
            for (int b = 0; b < W * G * K * 8; b += kLineBytes)
                __builtin_prefetch(reinterpret_cast<const void*>(ahead + b));
            tabulated_groups<D, G, KC>(w, row, sc, y, c, t);
        }
        for (; c + W <= c4; c += W)
            tabulated_groups<D, 1, KC>(w, row, sc, y, c, t);
        for (; c < c4; c += 4)
            tabulated_groups<vd, 1, 0>(w, row, sc, y, c, t);
        for (; c < w.ncand; ++c)
            w.dapprox[c] += exact_term(r, S, i + 1, w.cand[c], w.trial);
    }
    for (int c = 0; c < w.ncand; ++c)
        w.dbound[c] = final_bound(w.dapprox[c], w.dbound[c], n);
}

// Eight lanes at AVX-512 (the class count fixed at compile time up to
// eight classes), four below.
struct TableDevianceScan {
    template <vesk_simd::Level LEVEL>
    static VESK_INLINE void run(Robject& r, const TMatrix<double>& S, StepWork& w)
    {
        typedef vesk_simd::level_vector<LEVEL> D;
        if constexpr (LEVEL == vesk_simd::kAvx512) {
            switch (w.K) {
            case 2: tabulated_scan<D, 2>(r, S, w); return;
            case 3: tabulated_scan<D, 3>(r, S, w); return;
            case 4: tabulated_scan<D, 4>(r, S, w); return;
            case 5: tabulated_scan<D, 5>(r, S, w); return;
            case 6: tabulated_scan<D, 6>(r, S, w); return;
            case 7: tabulated_scan<D, 7>(r, S, w); return;
            case 8: tabulated_scan<D, 8>(r, S, w); return;
            default: break;
            }
        }
        tabulated_scan<D, 0>(r, S, w);
    }
};

}  // namespace

void deviances_tabulated(Robject& r, const TMatrix<double>& S, StepWork& w)
{
    vesk_simd::dispatch<TableDevianceScan>(r, S, w);
}

}  // namespace vesk_kernels

