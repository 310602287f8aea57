// The forward selection driver.
//
// The current model lives in the running score matrix S (n x K):
// S(i, k) = -2 ln(prior_k) + the contributions of the variables in the
// model. A candidate is judged by adding its contributions on the fly; the
// chosen one is absorbed into S.
#include "vesk.h"

#include "Robject.h"
#include "current_robject.h"
#include "step_kernels.h"

#include <cmath>
#include <cstdlib>

thread_local Robject* current_robject = nullptr;

namespace {

// Absorbs variable v into the scores and marks it as taken.
void add_variable(TVector<int>& selected, TMatrix<double>& S, int v)
{
    vesk_kernels::add_contributions(*current_robject, S, v);
    selected(v) = 1;
}

// Deletes the run's Robject however the run ends.
struct RobjectRelease {
    ~RobjectRelease()
    {
        delete current_robject;
        current_robject = nullptr;
    }
};

struct StepResult {
    int v;         // chosen variable, 0 if none
    int errors;    // its error count
    double dev;    // its deviance
};

// Error-count criterion: the first candidate with the fewest errors, and
// only one that misclassifies fewer than all n samples. The kernel gives
// every candidate's exact error count.
void step_by_errors(const TMatrix<double>& S, const TVector<int>& selected,
                    vesk_kernels::StepWork& work, StepResult& best)
{
    Robject& r = *current_robject;
    vesk_kernels::candidate_errors(r, S, selected, work);
    best.v = 0;
    best.errors = S.nrows();
    for (int c = 0; c < work.ncand; ++c) {
        if (work.errs[c] < best.errors) {
            best.errors = work.errs[c];
            best.v = work.cand[c];
        }
    }
}

// Deviance criterion: the first candidate with the smallest deviance. The
// error count and deviance of `best` carry over from the previous step when
// no candidate is found.
//
// The kernel gives every candidate an approximate deviance D' with a
// rigorous bound e, |D - D'| <= e. Only candidates with D' - e <= U, where
// U is the smallest D' + e, can have the smallest exact deviance; they are
// evaluated exactly, in ascending order, with the straightforward rule
// (the first taken without comparison, then strictly smaller). Since all
// exact minimisers are among them, the choice is the one of a full exact
// scan. When some bound is not finite (infinite or NaN scores), or an
// exact deviance turns out not finite, the step is the full exact scan.
void step_by_deviance(const TMatrix<double>& S, const TVector<int>& selected,
                      vesk_kernels::StepWork& work, StepResult& best)
{
    Robject& r = *current_robject;
    const int K = S.ncols();
    TVector<double> t(K);
    best.v = 0;
    vesk_kernels::candidate_deviances(r, S, selected, work);
    bool filtered = true;
    const double U = vesk_kernels::smallest_upper_bound(work, HUGE_VAL, filtered);
    // Candidates in ascending order, the first taken without comparison,
    // then only a strictly smaller deviance; with `all`, every candidate,
    // else only those the bound cannot rule out. Returns false when an
    // exact deviance is not finite.
    auto exact_scan = [&](bool all, StepResult& found) {
        found = StepResult{0, best.errors, best.dev};
        for (int c = 0; c < work.ncand; ++c) {
            if (!all && !(work.dapprox[c] - work.dbound[c] <= U))
                continue;
            double D;
            int errs;
            vesk_kernels::exact_deviance(r, S, work.cand[c], t.elem, D, errs);
            if (!all && !std::isfinite(D))
                return false;
            if (found.v == 0 || D < found.dev) {
                found.v = work.cand[c];
                found.errors = errs;
                found.dev = D;
            }
        }
        return true;
    };
    StepResult found;
    if (!(filtered && exact_scan(false, found)))
        exact_scan(true, found);
    best = found;
}

void run(TMatrix<double> const& train, TVector<int> const& labels, TMatrix<double> const& means,
         TMatrix<double> const& variances, TVector<int> const& counts,
         TVector<double> const& priors, TVector<int>& selected, TVector<int> const& forced,
         TVector<int> const& excluded, bool deviance, bool tabulate, bool loo, int c,
         TVector<double>& errors, TVector<double>& deviances, TVector<int>* path)
{
    const int n = train.nrows();
    const int p = train.ncols();
    const int K = counts.length();

    TMatrix<double> S(n, K);
    errors = 0.0;
    deviances = 0.0;
    if (path)
        *path = 0;

    RobjectRelease release;
    current_robject = new Robject(train, labels, means, variances, counts, tabulate, loo);
    vesk_kernels::StepWork work(*current_robject);

    for (int k = 1; k <= K; ++k) {
        const double s = -2.0 * std::log(priors(k));
        for (int i = 1; i <= n; ++i)
            S(i, k) = s;
    }

    selected = 0;
    int size = 0;
    for (int v = 1; v <= p; ++v) {
        if (forced(v) != 0) {
            add_variable(selected, S, v);
            ++size;
        }
    }
    for (int v = 1; v <= p; ++v)
        if (excluded(v) != 0)
            selected(v) = 1;

    // Prior-only rule: the class of the largest prior, lowest index on ties.
    int b = 1;
    for (int k = 2; k <= K; ++k)
        if (priors(k) > priors(b))
            b = k;
    int reference = 0;
    for (int i = 1; i <= n; ++i)
        reference += labels(i) != b;

    // Slots are written up to |c| (computed without overflow for INT_MIN)
    // and never beyond a record's own length.
    long long slots = std::llabs(static_cast<long long>(c));
    const int record_len = errors.length() < deviances.length() ? errors.length() : deviances.length();
    if (slots > record_len)
        slots = record_len;
    long long path_slots = path ? (slots < path->length() ? slots : path->length()) : 0;

    // Under the deviance criterion a step without candidates keeps the
    // previous figures; before the first step these are the prior-only
    // error count and deviance 0.
    StepResult best{0, reference, 0.0};
    for (;;) {
        if (deviance)
            step_by_deviance(S, selected, work, best);
        else
            step_by_errors(S, selected, work, best);
        ++size;
        if (size <= slots) {
            errors(size) = static_cast<double>(best.errors);
            deviances(size) = best.dev;
        }
        if (size <= path_slots)
            (*path)(size) = best.v;
        if (c > 0) {
            // A fixed run that cannot reach c variables ends here.
            if (best.v == 0 || size > c)
                break;
            add_variable(selected, S, best.v);
            if (size == c)
                break;
        } else {
            if (best.errors >= reference)
                break;
            add_variable(selected, S, best.v);
        }
        reference = best.errors;
    }

    for (int v = 1; v <= p; ++v)
        if (excluded(v) != 0)
            selected(v) = 0;
}

}  // namespace

void vesk(TMatrix<double> const& train, TVector<int> const& labels, TMatrix<double> const& means,
          TMatrix<double> const& variances, TVector<int> const& counts,
          TVector<double> const& priors, TVector<int>& selected, TVector<int> const& forced,
          TVector<int> const& excluded, bool deviance, bool tabulate, bool loo, int c,
          TVector<double>& errors, TVector<double>& deviances)
{
    run(train, labels, means, variances, counts, priors, selected, forced, excluded, deviance,
        tabulate, loo, c, errors, deviances, nullptr);
}

void vesk_path(TMatrix<double> const& train, TVector<int> const& labels,
               TMatrix<double> const& means, TMatrix<double> const& variances,
               TVector<int> const& counts, TVector<double> const& priors, TVector<int>& selected,
               TVector<int> const& forced, TVector<int> const& excluded, bool deviance,
               bool tabulate, bool loo, int c, TVector<double>& errors,
               TVector<double>& deviances, TVector<int>& path)
{
    run(train, labels, means, variances, counts, priors, selected, forced, excluded, deviance,
        tabulate, loo, c, errors, deviances, &path);
}
