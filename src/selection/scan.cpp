// Stateless candidate scan of one selection step over a block of columns.
//
// The block is scanned in chunks of kChunk columns, each chunk through a
// Robject over borrowed sub-matrices, so the work storage stays O(n + K)
// whatever the block's width. The kernels and their exact refine are the
// run's (vesk.cpp): error counts are exact for every candidate; under the
// deviance criterion every candidate whose bound leaves it a chance to be
// the block's smallest is evaluated exactly, with the straightforward
// arithmetic.
#include "scan.h"

#include "Robject.h"
#include "step_kernels.h"

#include <cmath>
#include <cstddef>

namespace {

const int kChunk = 4096;

// Column block [j0, j0 + w) of the model arrays, borrowed.
struct Chunk {
    TMatrix<double> train, means, variances;
    TVector<int> skip;
    Chunk(TMatrix<double> const& x, TMatrix<double> const& m, TMatrix<double> const& s,
          TVector<int> const& f, int j0, int w)
        : train(x.elem + static_cast<std::size_t>(j0) * static_cast<std::size_t>(x.nrows()),
                x.nrows(), w),
          means(m.elem + static_cast<std::size_t>(j0) * static_cast<std::size_t>(m.nrows()),
                m.nrows(), w),
          variances(s.elem + static_cast<std::size_t>(j0) * static_cast<std::size_t>(s.nrows()),
                    s.nrows(), w),
          skip(f.elem + j0, w)
    {
    }
};

// Error counts of the chunk's candidates into errors (0-based from j0).
void chunk_errors(Robject& r, const TMatrix<double>& S, const TVector<int>& skip,
                  vesk_kernels::StepWork& w, int* errors, double* deviances)
{
    vesk_kernels::candidate_errors(r, S, skip, w);
    for (int c = 0; c < w.ncand; ++c) {
        errors[w.cand[c] - 1] = w.errs[c];
        deviances[w.cand[c] - 1] = 0.0;
    }
}

// Deviances of the chunk's candidates. U is the smallest upper bound of
// the exact deviance seen so far in the block; a candidate whose lower
// bound exceeds it cannot be the block's smallest. When some bound or
// refined deviance is not finite, every candidate of the chunk is
// evaluated exactly (as the run falls back to the full exact scan).
void chunk_deviances(Robject& r, const TMatrix<double>& S, const TVector<int>& skip,
                     vesk_kernels::StepWork& w, double* t, double& U, int* errors,
                     double* deviances)
{
    vesk_kernels::candidate_deviances(r, S, skip, w);
    bool filtered = true;
    const double Uc = vesk_kernels::smallest_upper_bound(w, U, filtered);
    if (filtered) {
        for (int c = 0; c < w.ncand; ++c) {
            const int j = w.cand[c] - 1;
            const double lo = w.dapprox[c] - w.dbound[c];
            if (!(lo <= Uc)) {
                errors[j] = -2;
                deviances[j] = lo;
                continue;
            }
            vesk_kernels::exact_deviance(r, S, w.cand[c], t, deviances[j], errors[j]);
            if (!std::isfinite(deviances[j])) {
                filtered = false;
                break;
            }
        }
    }
    if (!filtered) {
        for (int c = 0; c < w.ncand; ++c) {
            const int j = w.cand[c] - 1;
            vesk_kernels::exact_deviance(r, S, w.cand[c], t, deviances[j], errors[j]);
        }
        return;
    }
    U = Uc;
}

}  // namespace

void vesk_scan(TMatrix<double> const& train, TVector<int> const& labels,
               TMatrix<double> const& means, TMatrix<double> const& variances,
               TVector<int> const& counts, TMatrix<double> const& S, TVector<int> const& skip,
               bool deviance, bool loo, TVector<int>& errors, TVector<double>& deviances)
{
    const int q = train.ncols();
    for (int j = 0; j < q; ++j) {
        errors.elem[j] = -1;
        deviances.elem[j] = 0.0;
    }
    TVector<double> t(counts.length() > 0 ? counts.length() : 1);
    double U = HUGE_VAL;
    for (int j0 = 0; j0 < q; j0 += kChunk) {
        const int w = q - j0 < kChunk ? q - j0 : kChunk;
        Chunk ch(train, means, variances, skip, j0, w);
        Robject r(ch.train, labels, ch.means, ch.variances, counts, false, loo);
        vesk_kernels::StepWork work(r);
        if (deviance)
            chunk_deviances(r, S, ch.skip, work, t.elem, U, errors.elem + j0,
                            deviances.elem + j0);
        else
            chunk_errors(r, S, ch.skip, work, errors.elem + j0, deviances.elem + j0);
    }
}

void vesk_absorb(TMatrix<double> const& train, TVector<int> const& labels,
                 TMatrix<double> const& means, TMatrix<double> const& variances,
                 TVector<int> const& counts, bool loo, int v, TMatrix<double>& S)
{
    Robject r(train, labels, means, variances, counts, false, loo);
    vesk_kernels::add_contributions(r, S, v);
}
