// The reduction of a step's candidate figures. How the deviance filter
// stays exact: docs/kernels.md, "The deviance filter"; the refine here is
// its last part.
#include "step_summary.h"

#include "step_kernels.h"

#include <cmath>

namespace vesk_select {

using vesk_kernels::StepWork;

Summary error_summary(StepWork& w, int start)
{
    Summary s = no_candidates();
    if (w.ncand == 0)
        return s;
    s.first = start + w.cand[0];
    s.first_errors = w.errs[0];
    for (int c = 0; c < w.ncand; ++c) {
        if (w.errs[c] < s.best_errors) {
            s.best_errors = w.errs[c];
            s.best = start + w.cand[c];
            s.tied = 1;
        } else if (w.errs[c] == s.best_errors) {
            ++s.tied;
        }
    }
    return s;
}

void keep_tied(StepWork& w, int errors)
{
    int m = 0;
    for (int c = 0; c < w.ncand; ++c)
        if (w.errs[c] == errors) {
            w.cand[m] = w.cand[c];
            w.errs[m] = w.errs[c];
            ++m;
        }
    w.ncand = m;
}

namespace {

void note(Found* found, double D)
{
    if (found == nullptr || D != D)
        return;
    if (!found->any || D < found->dev) {
        found->any = true;
        found->dev = D;
        found->same = 1;
    } else if (D == found->dev && found->same < 2) {
        ++found->same;
    }
}

}  // namespace

void refine_deviances(Robject& r, const TMatrix<double>& S, StepWork& w, double* t, double& U,
                      Found* found)
{
    // Every candidate that can have the smallest exact deviance has
    // D' - e <= Uc, so evaluating those exactly finds the first of the
    // smallest. A candidate whose deviance is proven not below one found
    // earlier cannot be the first of the smallest either (ties go to the
    // earlier one); it is evaluated only when it may equal that one and
    // a second candidate at it is wanted.
    bool finite = true;
    const double Uc = vesk_kernels::smallest_upper_bound(w, U, finite);
    if (finite) {
        const Found before = found ? *found : Found{};
        int c = 0;
        for (; c < w.ncand; ++c) {
            const double lo = w.dapprox[c] - w.dbound[c];
            if (!(lo <= Uc)) {
                w.errs[c] = -2;
                w.dapprox[c] = lo;
                continue;
            }
            if (found && found->any) {
                const double floor = lo > 0.0 ? lo : 0.0;
                const bool may_equal = !(lo > found->dev);
                if (floor >= found->dev &&
                    !(may_equal && found->need_same && found->same < 2)) {
                    w.errs[c] = -2;
                    w.dapprox[c] = floor;
                    continue;
                }
            }
            vesk_kernels::exact_deviance(r, S, w.cand[c], t, w.dapprox[c], w.errs[c]);
            if (!std::isfinite(w.dapprox[c]))
                break;
            note(found, w.dapprox[c]);
        }
        if (c == w.ncand) {
            U = Uc;
            return;
        }
        if (found)
            *found = before;
    }
    for (int c = 0; c < w.ncand; ++c) {
        vesk_kernels::exact_deviance(r, S, w.cand[c], t, w.dapprox[c], w.errs[c]);
        note(found, w.dapprox[c]);
    }
}

Summary deviance_summary(Robject& r, const TMatrix<double>& S, StepWork& w, double* t, int start,
                         double& U, Found& found)
{
    Summary s = no_candidates();
    if (w.ncand == 0)
        return s;
    vesk_kernels::scan_deviances(r, S, w);
    refine_deviances(r, S, w, t, U, &found);
    s.first = start + w.cand[0];
    s.first_errors = w.errs[0];
    s.first_dev = w.dapprox[0];
    for (int c = 0; c < w.ncand; ++c) {
        const double D = w.dapprox[c];
        if (w.errs[c] == -2 || D != D)
            continue;
        if (s.best == 0 || D < s.best_dev) {
            s.best = start + w.cand[c];
            s.best_errors = w.errs[c];
            s.best_dev = D;
            s.same_dev = 1;
        } else if (D == s.best_dev) {
            ++s.same_dev;
        }
    }
    return s;
}

Summary summarize(Robject& r, const TMatrix<double>& S, const TVector<int>& skip, StepWork& w,
                  double* t, const Mode& mode, int start)
{
    double U = HUGE_VAL;
    Found found;
    found.need_same = !mode.deviance;
    if (mode.deviance) {
        vesk_kernels::collect_candidates(skip, w);
        return deviance_summary(r, S, w, t, start, U, found);
    }
    vesk_kernels::candidate_errors(r, S, skip, w);
    Summary s = error_summary(w, start);
    if (!mode.ties_deviance || s.first == 0 || !(s.best_errors < S.nrows()))
        return s;
    keep_tied(w, s.best_errors);
    return with_tied(s, deviance_summary(r, S, w, t, start, U, found));
}

Summary with_tied(Summary s, const Summary& tied)
{
    s.first = tied.first;
    s.first_errors = s.best_errors;
    s.first_dev = tied.first_dev;
    s.best = tied.best;
    s.best_dev = tied.best_dev;
    s.same_dev = tied.same_dev;
    return s;
}

}  // namespace vesk_select
