// The error-count scan from the table of exact contributions: a sample's
// trial scores need only additions, so the vector path is exact as it
// stands, with the exact evaluation for NaN and for what does not fill a
// vector (docs/kernels.md, "The tabulated scans"). Read in storage order:
// samples outermost, then the K values of each candidate.
// The vector helpers are always inlined and take vectors by reference: no
// vector crosses a call. GCC still reports, at the helpers' definitions,
// that returning a vector from a baseline-ISA function would change the
// ABI; this file ignores that one warning.
#pragma GCC diagnostic ignored "-Wpsabi"
#include "exact_eval.h"
#include "step_kernels.h"

#include "../simd/dispatch.h"
#include "../simd/vector.h"

namespace vesk_kernels {

namespace {

using namespace vesk_simd;

// A sample's exact prediction under the candidate whose table values
// start at q: the trial scores s_k + q_k (the scores S(i, k) plus the
// contributions) into t, then the first minimum.
VESK_INLINE int table_prediction(const double* s, const double* q, int K, double* t)
{
    for (int k = 0; k < K; ++k)
        t[k] = s[k] + q[k];
    double mn;
    return first_minimum(t, K, mn);
}

// NV vectors of four classes per candidate (K <= 4 NV). Without NaN the
// sequential first minimum is at the own class y exactly when
// t_y <= t_k for every k and t_y < t_k for every k < y, so the candidate
// misclassifies the sample exactly when some k has t_k < t_y, or k < y and
// t_k <= t_y. The K values of a candidate are contiguous: lanes k >= K
// read the next values of the table, and get the score +inf, so that they
// never compare below t_y (a NaN there only sends the sample to the
// exact evaluation). Only the first JB vectors hold classes k < y.
// A NaN trial score anywhere in the sample makes the sample redo every
// candidate with the exact evaluation. Returns an all-ones lane mask
// where the candidate misclassifies.
template <int NV, int JB>
VESK_INLINE vl tabulated_vector(const vd* sv, const vl* before, const double* q, const vd& syv,
                                int y, vl& nan)
{
    const vd ty = syv + splat(q[y - 1]);
    vd t[NV];
    for (int j = 0; j < NV; ++j)
        t[j] = sv[j] + load(q + 4 * j);
    vl e = t[0] < ty;
    for (int j = 1; j < NV; ++j)
        e |= t[j] < ty;
    for (int j = 0; j < JB; ++j)
        e |= (t[j] <= ty) & before[j];
    // Unordered pairs: one compare finds a NaN in either vector.
    for (int j = 0; j + 1 < NV; j += 2)
        nan |= (t[j] != t[j]) | (t[j + 1] != t[j + 1]);
    if (NV & 1)
        nan |= t[NV - 1] != t[NV - 1];
    return e;
}

// Lane l of the result: all ones where some lane of e_l is set.
VESK_INLINE vl any4(const vl& e0, const vl& e1, const vl& e2, const vl& e3)
{
    const vl a = __builtin_shufflevector(e0, e1, 0, 4, 2, 6) | __builtin_shufflevector(e0, e1, 1, 5, 3, 7);
    const vl b = __builtin_shufflevector(e2, e3, 0, 4, 2, 6) | __builtin_shufflevector(e2, e3, 1, 5, 3, 7);
    return __builtin_shufflevector(a, b, 0, 1, 4, 5) | __builtin_shufflevector(a, b, 2, 3, 6, 7);
}

// A sample's scores s (4 NV values, +inf beyond K) as vectors, and the
// masks of the lanes holding classes before its own class y.
template <int NV>
VESK_INLINE void sample_vectors(const double* s, int y, vd* sv, vl* before)
{
    for (int j = 0; j < NV; ++j) {
        sv[j] = load(s + 4 * j);
        // Integer lanes: a double compare here compiles to a register form of
        // vmovq that valgrind cannot decode.
        const long long k0 = 4LL * j, own = y - 1;
        const vl kk = {k0, k0 + 1, k0 + 2, k0 + 3};
        before[j] = kk < vl{own, own, own, own};
    }
}

// One sample: candidates [0, cend) with the vectors, four at a time into
// the counters cnt (doubles, exact up to 2^53); returns the NaN mask.
template <int NV, int JB>
VESK_INLINE vl tabulated_sample(const StepWork& w, const double* row, const double* s, int y,
                                int cend, double* cnt)
{
    const int K = w.K;
    vd sv[NV];
    vl before[NV];
    sample_vectors<NV>(s, y, sv, before);
    const vd syv = splat(s[y - 1]);
    const long long onebits = 0x3ff0000000000000LL;
    const vl one = {onebits, onebits, onebits, onebits};
    vl nan = {0, 0, 0, 0};
    const int* cand = w.cand;
    int c = 0;
    for (; c + 4 <= cend; c += 4) {
        const vl e0 = tabulated_vector<NV, JB>(sv, before, row + static_cast<long>(cand[c] - 1) * K, syv, y, nan);
        const vl e1 = tabulated_vector<NV, JB>(sv, before, row + static_cast<long>(cand[c + 1] - 1) * K, syv, y, nan);
        const vl e2 = tabulated_vector<NV, JB>(sv, before, row + static_cast<long>(cand[c + 2] - 1) * K, syv, y, nan);
        const vl e3 = tabulated_vector<NV, JB>(sv, before, row + static_cast<long>(cand[c + 3] - 1) * K, syv, y, nan);
        store(cnt + c, load(cnt + c) + (vd)(any4(e0, e1, e2, e3) & one));
    }
    for (; c < cend; ++c)
        cnt[c] += any(tabulated_vector<NV, JB>(sv, before, row + static_cast<long>(cand[c] - 1) * K, syv, y, nan));
    return nan;
}

// Eight lanes (AVX-512), for K <= 8: the lanes of a candidate are those of
// the four-lane code with NV = CW / 4, two candidates to a vector (CW = 4)
// or one (CW = 8); the same comparisons lane by lane, so the same verdicts.
// Two comparisons are joined as values (mask: see simd/vector.h).
template <int CW>
VESK_INLINE vl8 wide_vector(const vd8& sv, const vl8& before, const double* qa, const double* qb,
                            const vd8& syv, int y, vl8& nan)
{
    vd8 q, qy;
    if constexpr (CW == 4) {
        const vd a = load(qa), b = load(qb), ay = splat(qa[y - 1]), by = splat(qb[y - 1]);
        q = __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7);
        qy = __builtin_shufflevector(ay, by, 0, 1, 2, 3, 4, 5, 6, 7);
    } else {
        q = load<vd8>(qa);
        qy = splat<vd8>(qa[y - 1]);
    }
    const vd8 ty = syv + qy;
    const vd8 t = sv + q;
    nan |= mask<vl8>(t != t);
    return mask<vl8>(t < ty) | (mask<vl8>(t <= ty) & before);
}

// Lanes 2j and 2j + 1 of (a, b) joined by or, j = 0 .. 7.
VESK_INLINE vl8 or_pairs(const vl8& a, const vl8& b)
{
    return __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14) |
           __builtin_shufflevector(a, b, 1, 3, 5, 7, 9, 11, 13, 15);
}

// One sample at eight lanes: candidates [0, cend), eight at a time into
// the counters cnt, the rest by the four-lane code; returns the NaN mask.
template <int CW>
VESK_INLINE vl tabulated_sample_wide(const StepWork& w, const double* row, const double* s, int y,
                                     int cend, double* cnt)
{
    const int K = w.K;
    const int NV = CW / 4;
    vd sv4[NV];
    vl before4[NV];
    sample_vectors<NV>(s, y, sv4, before4);
    vd8 sv;
    vl8 before;
    if constexpr (CW == 4) {
        sv = __builtin_shufflevector(sv4[0], sv4[0], 0, 1, 2, 3, 0, 1, 2, 3);
        before = __builtin_shufflevector(before4[0], before4[0], 0, 1, 2, 3, 0, 1, 2, 3);
    } else {
        sv = __builtin_shufflevector(sv4[0], sv4[1], 0, 1, 2, 3, 4, 5, 6, 7);
        before = __builtin_shufflevector(before4[0], before4[1], 0, 1, 2, 3, 4, 5, 6, 7);
    }
    const vd8 syv = splat<vd8>(s[y - 1]);
    const vl8 one = splat_mask<vl8>(0x3ff0000000000000LL);
    vl8 nan = splat_mask<vl8>(0);
    const int* cand = w.cand;
    auto at = [&](int c) { return row + static_cast<long>(cand[c] - 1) * K; };
    int c = 0;
    for (; c + 8 <= cend; c += 8) {
        vl8 r;
        if constexpr (CW == 4) {
            vl8 e[4];
            for (int j = 0; j < 4; ++j)
                e[j] = wide_vector<4>(sv, before, at(c + 2 * j), at(c + 2 * j + 1), syv, y, nan);
            r = or_pairs(or_pairs(e[0], e[1]), or_pairs(e[2], e[3]));
        } else {
            vl8 e[8];
            for (int j = 0; j < 8; ++j)
                e[j] = wide_vector<8>(sv, before, at(c + j), nullptr, syv, y, nan);
            r = or_pairs(or_pairs(or_pairs(e[0], e[1]), or_pairs(e[2], e[3])),
                         or_pairs(or_pairs(e[4], e[5]), or_pairs(e[6], e[7])));
        }
        store(cnt + c, load<vd8>(cnt + c) + (vd8)(r & one));
    }
    vl nan4 = fold_or(nan);
    for (; c < cend; ++c)
        cnt[c] += any(tabulated_vector<NV, NV>(sv4, before4, at(c), splat(s[y - 1]), y, nan4));
    return nan4;
}

template <int NV, bool WIDE>
VESK_INLINE void errors_tabulated_vec(Robject& r, const TMatrix<double>& S, StepWork& w)
{
    const int n = w.n;
    const int p = w.p;
    const int K = w.K;
    double* s = w.srow;
    double* cnt = w.dapprox;
    const long rowlen = static_cast<long>(p) * K;
    for (int c = 0; c < w.ncand; ++c)
        cnt[c] = 0.0;
    // Candidates whose vectors would run past the end of the table (the
    // last sample only) use the exact evaluation.
    int clast = w.ncand;
    while (clast > 0 && static_cast<long>(w.cand[clast - 1] - 1) * K + 4 * NV > rowlen)
        --clast;
    for (int i = 0; i < n; ++i) {
        for (int k = 0; k < 4 * NV; ++k)
            s[k] = k < K ? S.elem[i + static_cast<long>(k) * n] : HUGE_VAL;
        const double* row = r.table + static_cast<long>(i) * rowlen;
        const int y = w.ylab[i];
        const int cend = i == n - 1 ? clast : w.ncand;
        vl nan;
        if constexpr (WIDE) {
            nan = tabulated_sample_wide<4 * NV>(w, row, s, y, cend, cnt);
        } else {
            switch ((y + 2) / 4) {  // vectors holding classes before y
            case 0: nan = tabulated_sample<NV, 0>(w, row, s, y, cend, cnt); break;
            case 1: nan = tabulated_sample<NV, (NV < 1 ? NV : 1)>(w, row, s, y, cend, cnt); break;
            case 2: nan = tabulated_sample<NV, (NV < 2 ? NV : 2)>(w, row, s, y, cend, cnt); break;
            case 3: nan = tabulated_sample<NV, (NV < 3 ? NV : 3)>(w, row, s, y, cend, cnt); break;
            default: nan = tabulated_sample<NV, NV>(w, row, s, y, cend, cnt); break;
            }
        }
        for (int c = cend; c < w.ncand; ++c)
            w.errs[c] += table_prediction(s, row + static_cast<long>(w.cand[c] - 1) * K, K, w.trial) != y;
        if (any(nan)) {
            // Replace the vector verdicts of this sample by the exact ones.
            vd svv[NV];
            vl bf[NV];
            sample_vectors<NV>(s, y, svv, bf);
            for (int c = 0; c < cend; ++c) {
                const double* q = row + static_cast<long>(w.cand[c] - 1) * K;
                vl dummy = {0, 0, 0, 0};
                w.errs[c] += (table_prediction(s, q, K, w.trial) != y) -
                             any(tabulated_vector<NV, NV>(svv, bf, q, splat(s[y - 1]), y, dummy));
            }
        }
    }
    for (int c = 0; c < w.ncand; ++c)
        w.errs[c] += static_cast<int>(cnt[c]);
}

struct TableErrorScan {
    template <vesk_simd::Level LEVEL>
    static VESK_INLINE void run(Robject& r, const TMatrix<double>& S, StepWork& w)
    {
        const int n = w.n;
        const int p = w.p;
        const int K = w.K;
        for (int c = 0; c < w.ncand; ++c)
            w.errs[c] = 0;
        // Eight lanes at AVX-512 up to eight classes.
        const bool wide = LEVEL == vesk_simd::kAvx512;
        switch ((K + 3) / 4) {
        case 1: errors_tabulated_vec<1, wide>(r, S, w); return;
        case 2: errors_tabulated_vec<2, wide>(r, S, w); return;
        case 3: errors_tabulated_vec<3, false>(r, S, w); return;
        case 4: errors_tabulated_vec<4, false>(r, S, w); return;
        default: break;
        }
        // More than 16 classes: the exact evaluation for every candidate.
        double* s = w.srow;
        for (int i = 0; i < n; ++i) {
            for (int k = 0; k < K; ++k)
                s[k] = S.elem[i + static_cast<long>(k) * n];
            const double* row = r.table + static_cast<long>(i) * p * K;
            const int y = w.ylab[i];
            for (int c = 0; c < w.ncand; ++c)
                w.errs[c] += table_prediction(s, row + static_cast<long>(w.cand[c] - 1) * K, K, w.trial) != y;
        }
    }
};

}  // namespace

void errors_tabulated(Robject& r, const TMatrix<double>& S, StepWork& w)
{
    vesk_simd::dispatch<TableErrorScan>(r, S, w);
}

}  // namespace vesk_kernels

