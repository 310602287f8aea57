// Stateless candidate scans of one selection step over a block of columns.
//
// The block is scanned in chunks of kChunk columns, each chunk through a
// Robject over borrowed sub-matrices, so the work storage stays O(n + K)
// whatever the block's width. The kernels and their exact refine are the
// run's (step_summary.cpp): error counts are exact for every candidate;
// under the deviance criterion every candidate whose bound leaves it a
// chance to be the block's smallest is evaluated exactly, with the
// straightforward arithmetic.
#include "scan.h"

#include "Robject.h"
#include "step_kernels.h"
#include "step_summary.h"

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

int chunk_width(int q, int j0) { return q - j0 < kChunk ? q - j0 : kChunk; }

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
        Chunk ch(train, means, variances, skip, j0, chunk_width(q, j0));
        Robject r(ch.train, labels, ch.means, ch.variances, counts, false, loo);
        vesk_kernels::StepWork w(r);
        if (deviance) {
            vesk_kernels::candidate_deviances(r, S, ch.skip, w);
            vesk_select::refine_deviances(r, S, w, t.elem, U);
        } else {
            vesk_kernels::candidate_errors(r, S, ch.skip, w);
        }
        for (int c = 0; c < w.ncand; ++c) {
            const int j = j0 + w.cand[c] - 1;
            errors.elem[j] = w.errs[c];
            deviances.elem[j] = deviance ? w.dapprox[c] : 0.0;
        }
    }
}

void vesk_absorb(TMatrix<double> const& train, TVector<int> const& labels,
                 TMatrix<double> const& means, TMatrix<double> const& variances,
                 TVector<int> const& counts, bool loo, int v, TMatrix<double>& S)
{
    Robject r(train, labels, means, variances, counts, false, loo);
    vesk_kernels::add_contributions(r, S, v);
}

namespace vesk_select {

Summary block_summary(TMatrix<double> const& train, TVector<int> const& labels,
                      TMatrix<double> const& means, TMatrix<double> const& variances,
                      TVector<int> const& counts, TMatrix<double> const& S,
                      TVector<int> const& skip, const Mode& mode, bool loo, int start)
{
    const int q = train.ncols();
    const bool ties = !mode.deviance && mode.ties_deviance;
    TVector<double> t(counts.length() > 0 ? counts.length() : 1);
    // Under ties by deviance the error counts of the whole block come first
    // (the fewest errors decide which candidates' deviances count).
    TVector<int> errs(ties && q > 0 ? q : 1);
    Summary all = no_candidates();
    double U = HUGE_VAL;
    Found found;
    found.need_same = ties;
    const Mode by_errors{false, false};
    for (int j0 = 0; j0 < q; j0 += kChunk) {
        Chunk ch(train, means, variances, skip, j0, chunk_width(q, j0));
        Robject r(ch.train, labels, ch.means, ch.variances, counts, false, loo);
        vesk_kernels::StepWork w(r);
        if (mode.deviance) {
            vesk_kernels::collect_candidates(ch.skip, w);
            all = merge(all, deviance_summary(r, S, w, t.elem, start + j0, U, found), mode);
            continue;
        }
        vesk_kernels::candidate_errors(r, S, ch.skip, w);
        all = merge(all, error_summary(w, start + j0), by_errors);
        if (ties) {
            for (int j = 0; j < ch.train.ncols(); ++j)
                errs.elem[j0 + j] = -1;
            for (int c = 0; c < w.ncand; ++c)
                errs.elem[j0 + w.cand[c] - 1] = w.errs[c];
        }
    }
    if (!ties || all.first == 0 || !(all.best_errors < S.nrows()))
        return all;
    Summary tied = no_candidates();
    const Mode by_deviance{true, false};
    for (int j0 = 0; j0 < q; j0 += kChunk) {
        const int width = chunk_width(q, j0);
        Chunk ch(train, means, variances, skip, j0, width);
        Robject r(ch.train, labels, ch.means, ch.variances, counts, false, loo);
        vesk_kernels::StepWork w(r);
        w.ncand = 0;
        for (int j = 0; j < width; ++j)
            if (errs.elem[j0 + j] == all.best_errors) {
                w.cand[w.ncand] = j + 1;
                w.errs[w.ncand] = all.best_errors;
                ++w.ncand;
            }
        if (w.ncand > 0)
            tied = merge(tied, deviance_summary(r, S, w, t.elem, start + j0, U, found),
                         by_deviance);
    }
    return with_tied(all, tied);
}

}  // namespace vesk_select
