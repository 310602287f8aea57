// The forward selection driver.
//
// The current model lives in the running score matrix S (n x K):
// S(i, k) = -2 ln(prior_k) + the contributions of the variables in the
// model. A candidate is judged by adding its contributions on the fly; the
// chosen one is absorbed into S. What is chosen, recorded and when the run
// stops is the controller's (controller.cpp); here its actions are carried
// out on the run's Robject.
#include "vesk.h"

#include "Robject.h"
#include "current_robject.h"
#include "run.h"
#include "step_kernels.h"
#include "step_summary.h"
#include "vesk_c.h"

#include <cstdlib>

thread_local Robject* current_robject = nullptr;

namespace vesk_select {

namespace {

// Absorbs variable v into the scores and marks it as taken.
void add_variable(TMatrix<double>& S, int v)
{
    vesk_kernels::add_contributions(*current_robject, S, v);
}

// Deletes the run's Robject however the run ends.
struct RobjectRelease {
    ~RobjectRelease()
    {
        delete current_robject;
        current_robject = nullptr;
    }
};

bool stopped(const int* stop)
{
    return stop != nullptr && __atomic_load_n(stop, __ATOMIC_RELAXED) != 0;
}

}  // namespace

bool scans_read_table(const Options& o)
{
    return o.deviance || (o.quadratic && o.loo);
}

bool builds_table(const Options& o, int n, int p, int K, double budget)
{
    if (o.tabulate != 2)
        return o.tabulate == 1;
    const double bytes = 8.0 * n * p * K;
    const double limit = budget < kAutoTableBytes ? budget : kAutoTableBytes;
    return o.threads == 1 && scans_read_table(o) && bytes <= limit;
}

int run_library(TMatrix<double> const& train, TVector<int> const& labels,
                 TMatrix<double> const& means, TMatrix<double> const& variances,
                 TVector<int> const& counts, TVector<double> const& priors, const int* forced,
                 const int* excluded, const Options& options, bool tabulate, const int* stop,
                 const Outputs& out)
{
    const int n = train.nrows();
    const int p = train.ncols();
    const int K = counts.length();

    TMatrix<double> S(n, K);
    TVector<double> seeds(K);
    Controller::State state;
    Controller::begin(state, n, p, K, labels.elem, priors.elem, options, seeds.elem, out);

    RobjectRelease release;
    current_robject = new Robject(train, labels, means, variances, counts, tabulate,
                                  options.loo);
    vesk_kernels::StepWork work(*current_robject);
    TVector<double> t(K > 0 ? K : 1);
    state.tabulated = tabulate;

    for (int k = 1; k <= K; ++k)
        for (int i = 1; i <= n; ++i)
            S(i, k) = seeds(k);

    Controller run(state, forced, excluded, out);
    const TVector<int> skip(out.selected, p);
    Action a = run.next(nullptr, 0, stopped(stop));
    while (a.what != kDone) {
        if (a.what == kAbsorb) {
            add_variable(S, a.v);
            a = run.next(nullptr, 0, stopped(stop));
        } else {
            const Summary s = summarize(*current_robject, S, skip, work, t.elem, run.mode(), 0);
            a = run.next(&s, 1, stopped(stop));
        }
    }
    return state.steps;
}

}  // namespace vesk_select

namespace {

// The run's compact records written into the specified layout: slot j
// (1-based) holds the step that brings the model to j variables, for j up
// to |c| and the records' lengths.
void run_spec(TMatrix<double> const& train, TVector<int> const& labels,
              TMatrix<double> const& means, TMatrix<double> const& variances,
              TVector<int> const& counts, TVector<double> const& priors, TVector<int>& selected,
              TVector<int> const& forced, TVector<int> const& excluded, bool deviance,
              bool tabulate, bool loo, int c, TVector<double>& errors,
              TVector<double>& deviances, TVector<int>* path)
{
    const int p = train.ncols();
    errors = 0.0;
    deviances = 0.0;
    if (path)
        *path = 0;

    vesk_select::Options o;
    o.quadratic = variances.nrows() != 1;
    o.deviance = deviance;
    o.loo = loo;
    o.tabulate = tabulate ? 1 : 0;
    o.steps = c > 0 ? c : 0;
    TVector<int> order(p > 0 ? p : 1);
    TVector<double> e(p + 1), d(p + 1);
    TVector<int> v(p + 1);
    int info[VESK_NINFO];
    const vesk_select::Outputs out{selected.elem, order.elem, e.elem, d.elem, v.elem, info};
    const int steps = vesk_select::run_library(train, labels, means, variances, counts, priors,
                                               forced.elem, excluded.elem, o, tabulate, nullptr,
                                               out);

    // Slots are written up to |c| (computed without overflow for INT_MIN)
    // and never beyond a record's own length.
    long long slots = std::llabs(static_cast<long long>(c));
    const int record_len = errors.length() < deviances.length() ? errors.length() : deviances.length();
    if (slots > record_len)
        slots = record_len;
    const long long path_slots = path ? (slots < path->length() ? slots : path->length()) : 0;
    const int F = info[VESK_INFO_FORCED];
    for (int j = 0; j < steps && j <= p; ++j) {
        const long long slot = F + j + 1;
        if (slot <= slots) {
            errors(static_cast<int>(slot)) = e(j + 1);
            deviances(static_cast<int>(slot)) = d(j + 1);
        }
        if (slot <= path_slots)
            (*path)(static_cast<int>(slot)) = v(j + 1);
    }
}

}  // namespace

void vesk(TMatrix<double> const& train, TVector<int> const& labels, TMatrix<double> const& means,
          TMatrix<double> const& variances, TVector<int> const& counts,
          TVector<double> const& priors, TVector<int>& selected, TVector<int> const& forced,
          TVector<int> const& excluded, bool deviance, bool tabulate, bool loo, int c,
          TVector<double>& errors, TVector<double>& deviances)
{
    run_spec(train, labels, means, variances, counts, priors, selected, forced, excluded,
             deviance, tabulate, loo, c, errors, deviances, nullptr);
}

void vesk_path(TMatrix<double> const& train, TVector<int> const& labels,
               TMatrix<double> const& means, TMatrix<double> const& variances,
               TVector<int> const& counts, TVector<double> const& priors, TVector<int>& selected,
               TVector<int> const& forced, TVector<int> const& excluded, bool deviance,
               bool tabulate, bool loo, int c, TVector<double>& errors,
               TVector<double>& deviances, TVector<int>& path)
{
    run_spec(train, labels, means, variances, counts, priors, selected, forced, excluded,
             deviance, tabulate, loo, c, errors, deviances, &path);
}
