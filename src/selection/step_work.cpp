// StepWork's layout and per-run constants, and the per-step set-up shared
// by the scans: the candidate list and the score bounds of the filters.
// The vector helpers are always inlined and take vectors by reference: no
// vector crosses a call. GCC still reports, at the helpers' definitions,
// that returning a vector from a baseline-ISA function would change the
// ABI; this file ignores that one warning.
#pragma GCC diagnostic ignored "-Wpsabi"
#include "step_work.h"

#include "filter_bound.h"

#include <cmath>
#include <type_traits>

namespace vesk_kernels {

// Every part with its length, in storage order: counted once to size the
// blocks, then walked again to carve them.
template <class Visit>
void StepWork::parts(Visit&& part)
{
    const long nn = n > 0 ? n : 0;
    const long pp = p > 0 ? p : 0;
    const long kk = K > 0 ? K : 0;
    part(ylabd, nn);
    part(cfac, nn);
    part(c2, nn);
    part(ny1, nn);
    part(rny2, nn);
    part(ceps, nn);
    part(c2nu, nn);
    part(kap, nn);
    part(smax, nn);
    part(sy, nn);
    part(smax2, nn);
    part(smax2t, nn);
    part(own, nn);
    part(bextra, nn);
    part(dapprox, pp);
    part(dbound, pp);
    part(mk, kk);
    part(rk, kk);
    part(lk, kk);
    part(classes, kClassStride * kk);
    part(cand_splats, kCandSplats);
    part(tgroups, kSideBySide * kk);
    part(srow, kk + 4);
    part(trial, kk);
    part(ylab, nn);
    part(errs, pp);
    part(cand, pp);
}

StepWork::StepWork(Robject& r) : n(r.nsamp), p(r.nvar), K(r.nclass), ncand(0)
{
    // A part's length rounded up to whole cache lines.
    auto lines = [](auto* at, long len) {
        const long per = kLineBytes / static_cast<long>(sizeof(*at));
        return (len + per - 1) / per * per;
    };
    long nd = 0, ni = 0;
    parts([&](auto*& at, long len) {
        (std::is_same<decltype(at), double*&>::value ? nd : ni) += lines(at, len);
    });
    dstore.allocate(nd);
    istore.allocate(ni);
    double* d = dstore.data;
    int* q = istore.data;
    parts([&](auto*& at, long len) {
        if constexpr (std::is_same<decltype(at), double*&>::value) {
            at = d;
            d += lines(at, len);
        } else {
            at = q;
            q += lines(at, len);
        }
    });
    for (int k = 0; k < K; ++k)
        for (int l = 0; l < kClassStride; ++l)
            classes[kClassStride * k + l] =
                l >= kLabelAt && l < kLabelAt + kSplat ? static_cast<double>(k + 1) : 0.0;
    for (int i = 1; i <= n; ++i) {
        const int y = r.labels(i);
        const int ny = r.counts(y);
        ylab[i - 1] = y;
        ylabd[i - 1] = static_cast<double>(y);
        // As Robject::value forms it.
        const double c = static_cast<double>(ny) / static_cast<double>(ny - 1);
        cfac[i - 1] = c;
        c2[i - 1] = c * c;
        ny1[i - 1] = static_cast<double>(ny - 1);
        rny2[i - 1] = 1.0 / static_cast<double>(ny - 2);
        // The constants of the per-class model's leave-one-out series; NaN
        // for classes of two samples or fewer sends those samples to the
        // general form.
        const bool series = ny >= 3;
        ceps[i - 1] = series ? c / static_cast<double>(ny - 1) : NAN;
        c2nu[i - 1] = series ? (c * c) * (static_cast<double>(ny - 2) / static_cast<double>(ny - 1)) : NAN;
        kap[i - 1] = series ? std::log(static_cast<double>(ny - 1) / static_cast<double>(ny - 2)) : NAN;
    }
}

void collect_candidates(const TVector<int>& selected, StepWork& w)
{
    int m = 0;
    const int p = selected.length();
    for (int v = 1; v <= p; ++v)
        if (selected(v) == 0)
            w.cand[m++] = v;
    w.ncand = m;
}

void score_bounds(const TMatrix<double>& S, StepWork& w)
{
    const int n = S.nrows();
    const int K = S.ncols();
    for (int i = 0; i < n; ++i) {
        w.smax[i] = 0.0;
        w.sy[i] = S.elem[i + static_cast<long>(w.ylab[i] - 1) * n];
    }
    for (int k = 0; k < K; ++k) {
        const double* col = S.elem + static_cast<long>(k) * n;
        for (int i = 0; i < n; ++i) {
            const double a = std::fabs(col[i]);
            const double b = a <= kHi ? a : HUGE_VAL;  // NaN too
            w.smax[i] = b > w.smax[i] ? b : w.smax[i];
        }
    }
    // Twice the score term of B, and of B / d' for the scaled scores.
    for (int i = 0; i < n; ++i) {
        w.smax2[i] = 2.0 * kA * w.smax[i];
        w.smax2t[i] = 2.0 * (kA * w.smax[i] + kTiny);
    }
}

}  // namespace vesk_kernels
