// Plain entry points of the selection run: the library's own run and the
// run a host drives over its blocks of columns. No C++ exception crosses
// into the host: memory that runs out is a status in info (or in a block
// summary), after everything allocated has been released.
#include "vesk_c.h"

#include "controller.h"
#include "run.h"
#include "step_summary.h"

#include <cmath>

namespace {

using vesk_select::Controller;
using vesk_select::Options;
using vesk_select::Outputs;
using vesk_select::Summary;

// Runs forward selection either in one call, through run_library, or in pieces that the host
// drives. In the driven form veskbeginwrap creates a Controller state, veskblockwrap condenses one
// block of columns into a summary, and vesknextwrap merges the summaries and answers with the next
// action. Between calls the run exists only as the host's array of doubles, which store writes and
// load checks and reads back, so those two must agree slot by slot. The summary arrays are a
// second such layout, shared by veskblockwrap and vesknextwrap.
Options options_of(const int* o)
{
    Options r;
    r.quadratic = o[VESK_OPT_MODEL] != 0;
    r.deviance = o[VESK_OPT_CRITERION] != 0;
    r.ties_deviance = o[VESK_OPT_TIES] != 0;
    r.loo = o[VESK_OPT_LOO] != 0;
    // The flags above take any non-zero value as true, but this option has three settings (0, 1
    // and 2), so it is kept as an integer.
    r.tabulate = o[VESK_OPT_TABULATE];
    r.steps = o[VESK_OPT_STEPS];
    r.threads = o[VESK_OPT_THREADS];
    return r;
}

// Clears the whole selection and order, so no partial model is left behind. Of info it writes the
// status slot alone; a caller that wants other slots set must do so itself.
void failed(int status, int p, int* selected, int* order, int* info)
{
    for (int v = 0; v < p; ++v) {
        selected[v] = 0;
        order[v] = 0;
    }
    info[VESK_INFO_STATUS] = status;
}

// The state travels through the host as doubles, every field in a fixed
// slot; integers are exact in a double.
const int kStateTag = 0;
const double kTag = 5310.0;  // marks a state written by veskbeginwrap

void store(const Controller::State& s, double* a)
{
    const Options& o = s.options;
    // The position in this list is the storage format. A field added or moved here needs the same
    // change in load, whose exempt index 16 has to stay on prev_dev.
    const double f[] = {kTag, double(s.n), double(s.p), double(s.K), double(o.quadratic),
                        double(o.deviance), double(o.ties_deviance), double(o.loo),
                        double(o.tabulate), double(o.steps), double(o.threads), double(s.phase),
                        double(s.cursor), double(s.size), double(s.reference),
                        double(s.prev_errors), s.prev_dev, double(s.forced), double(s.added),
                        double(s.steps), double(s.baseline), double(s.rejected),
                        double(s.short_run), double(s.auto_size), double(s.index_ties),
                        double(s.tabulated), double(s.status)};
    const int len = sizeof f / sizeof f[0];
    static_assert(sizeof f / sizeof f[0] <= VESK_STATE_LEN, "the state fits its array");
    // The 27 fields fill slots 0 to 26; slots 27 to 31 are zeroed because load tests all 32, and
    // leftover fractions or NaNs there would make a good state unreadable.
    for (int j = 0; j < VESK_STATE_LEN; ++j)
        a[j] = j < len ? f[j] : 0.0;
}

// Reads a state back; false when the array cannot hold one that
// veskbeginwrap and vesknextwrap wrote (the run then ends).
bool load(const double* a, Controller::State& s)
{
    // Slot 16 is prev_dev, a real deviance that may be fractional or NaN. Elsewhere a NaN fails
    // the equality and an infinity fails the bound, so each later cast to int is of a whole number
    // that fits.
    for (int j = 0; j < VESK_STATE_LEN; ++j)
        if (j != 16 && !(a[j] == std::floor(a[j]) && std::fabs(a[j]) < 2147483648.0))
            return false;
    if (a[kStateTag] != kTag)
        return false;
    int j = 1;
    // Each call consumes one slot, starting just after the tag, so the order of the statements
    // below decides which field gets which value.
    auto next = [&]() { return static_cast<int>(a[j++]); };
    s.n = next();
    s.p = next();
    s.K = next();
    s.options.quadratic = next() != 0;
    s.options.deviance = next() != 0;
    s.options.ties_deviance = next() != 0;
    s.options.loo = next() != 0;
    s.options.tabulate = next();
    s.options.steps = next();
    s.options.threads = next();
    s.phase = next();
    s.cursor = next();
    s.size = next();
    s.reference = next();
    s.prev_errors = next();
    // Read without next(), which would cut off the fraction, but still advancing j so that forced
    // comes from slot 17.
    s.prev_dev = a[j++];
    s.forced = next();
    s.added = next();
    s.steps = next();
    s.baseline = next();
    s.rejected = next();
    s.short_run = next();
    s.auto_size = next();
    s.index_ties = next();
    s.tabulated = next();
    s.status = next();
    // What the controller indexes with must lie within the arrays.
    return s.n >= 0 && s.p >= 0 && s.K >= 0 && s.phase >= Controller::kForced &&
           s.phase <= Controller::kFinished && s.cursor >= 0 && s.cursor <= s.p &&
           s.forced >= 0 && s.added >= 0 && s.forced + s.added <= s.p && s.steps >= 0 &&
           s.steps <= s.p + 1;
}

}  // namespace

extern "C" {

void veskrunwrap(const int* n, const int* p, const int* K, const double* x, const int* y,
                 const double* means, const double* vars, const int* counts,
                 const double* priors, const int* forced, const int* excluded,
                 const int* options, const double* budget, const int* stop, int* selected,
                 int* order, double* errors, double* deviances, int* path, int* info)
{
    const int N = *n, P = *p, NK = *K;
    const Options o = options_of(options);
    // Decided outside the try block so that the handler can still report whether the table was to
    // be used.
    const bool table = vesk_select::builds_table(o, N, P, NK, *budget);
    try {
        const TMatrix<double> train(const_cast<double*>(x), N, P);
        const TVector<int> labels(const_cast<int*>(y), N);
        const TMatrix<double> mu(const_cast<double*>(means), NK, P);
        // The linear model has one row of pooled variances, the quadratic model one row per class.
        const TMatrix<double> s2(const_cast<double*>(vars), o.quadratic ? NK : 1, P);
        const TVector<int> cnt(const_cast<int*>(counts), NK);
        const TVector<double> pr(const_cast<double*>(priors), NK);
        const Outputs out{selected, order, errors, deviances, path, info};
        vesk_select::run_library(train, labels, mu, s2, cnt, pr, forced, excluded, o, table,
                                 stop, out);
    } catch (...) {
        failed(VESK_E_MEMORY, P, selected, order, info);
        // Must be set here, since failed leaves this slot untouched.
        info[VESK_INFO_TABULATED] = table;
    }
}

void veskbeginwrap(const int* n, const int* p, const int* K, const int* y, const double* priors,
                   const int* options, double* state, double* seeds, int* selected, int* order,
                   double* errors, double* deviances, int* path, int* info)
{
    Controller::State s;
    Options o = options_of(options);
    o.tabulate = 0;  // the blocks' scans read no table
    const Outputs out{selected, order, errors, deviances, path, info};
    Controller::begin(s, *n, *p, *K, y, priors, o, seeds, out);
    store(s, state);
}

void vesknextwrap(const int* forced, const int* excluded, const int* nblocks, const int* isum,
                  const double* dsum, const int* stop, double* state, int* selected, int* order,
                  double* errors, double* deviances, int* path, int* info, int* action)
{
    // Set before the state is read, so the early return below already tells the host to stop.
    action[0] = VESK_ACT_DONE;
    action[1] = 0;
    Controller::State s;
    if (!load(state, s)) {
        info[VESK_INFO_STATUS] = VESK_E_STATE;
        return;
    }
    const Outputs out{selected, order, errors, deviances, path, info};
    Controller run(s, forced, excluded, out);
    const int count = *nblocks > 0 ? *nblocks : 0;
    vesk_select::Action a{vesk_select::kDone, 0};
    // A failed scan, or summaries that name no variable of this run, end it.
    int status = VESK_OK;
    // Stops at the first bad block, whose status is the one reported.
    for (int b = 0; b < count && status == VESK_OK; ++b) {
        const int* i = isum + b * VESK_SUMMARY_INTS;
        // Tested before the range check, which would otherwise report the negative marker as a bad
        // state instead of exhausted memory.
        if (i[0] == -3)
            status = VESK_E_MEMORY;
        else if (i[0] < 0 || i[0] > s.p || i[3] < 0 || i[3] > s.p)
            status = VESK_E_STATE;
    }
    // An atomic read, because another thread may set the flag during the call. It is read once, so
    // the whole call acts on one value.
    const bool halt = __atomic_load_n(stop, __ATOMIC_RELAXED) != 0;
    if (status != VESK_OK) {
        // A failure takes precedence over a stop request, and a keeps its initial kDone, which
        // ends the host's loop.
        run.fail(status);
    } else if (s.phase == Controller::kChoose) {
        // The blocks merge in column order into one summary of the step.
        const vesk_select::Mode mode = run.mode();
        // The starting value for the merge; it is also what the controller receives when a choice
        // is due but no blocks were given.
        Summary all = vesk_select::no_candidates();
        for (int b = 0; b < count; ++b) {
            // Blocks lie end to end: block 2 starts at isum[12] and dsum[4].
            const int* i = isum + b * VESK_SUMMARY_INTS;
            const double* d = dsum + b * VESK_SUMMARY_DOUBLES;
            // The fields are filled by position, and best comes before best_errors in Summary but
            // after it in isum, hence i[3] ahead of i[2].
            all = vesk_select::merge(
                all, Summary{i[0], i[1], d[0], i[3], i[2], d[1], i[4], i[5]}, mode);
        }
        a = run.next(&all, 1, halt);
    } else {
        // Outside the choosing phase there is nothing to choose from, so summaries the host passed
        // are range-checked above but not used.
        a = run.next(nullptr, 0, halt);
    }
    // Stored after a failure as well as after a normal step, so the host's array follows the run
    // on both paths.
    store(s, state);
    action[0] = a.what;
    action[1] = a.v;
}

void veskblockwrap(const int* n, const int* q, const int* K, const double* x, const int* y,
                   const double* means, const double* vars, const int* counts, const double* S,
                   const int* skip, const int* options, const int* start, int* isum,
                   double* dsum)
{
    const int N = *n, Q = *q, NK = *K;
    const Options o = options_of(options);
    try {
        const TMatrix<double> train(const_cast<double*>(x), N, Q);
        const TVector<int> labels(const_cast<int*>(y), N);
        const TMatrix<double> mu(const_cast<double*>(means), NK, Q);
        const TMatrix<double> s2(const_cast<double*>(vars), o.quadratic ? NK : 1, Q);
        const TVector<int> cnt(const_cast<int*>(counts), NK);
        const TMatrix<double> scores(const_cast<double*>(S), N, NK);
        const TVector<int> sk(const_cast<int*>(skip), Q);
        // The start column is passed along because vesknextwrap checks the variables named in a
        // summary against the p of the whole run, not the q of this block.
        const Summary s = vesk_select::block_summary(
            train, labels, mu, s2, cnt, scores, sk,
            vesk_select::Mode{o.deviance, o.ties_deviance}, o.loo, *start);
        // This slot order is what vesknextwrap unpacks; a change here must be made there too.
        isum[0] = s.first;
        isum[1] = s.first_errors;
        isum[2] = s.best_errors;
        isum[3] = s.best;
        isum[4] = s.tied;
        isum[5] = s.same_dev;
        dsum[0] = s.first_dev;
        dsum[1] = s.best_dev;
    } catch (...) {
        // vesknextwrap looks for the marker in isum[0] alone; filling the other slots and dsum
        // leaves no stale figures from an earlier step.
        for (int j = 0; j < VESK_SUMMARY_INTS; ++j)
            isum[j] = -3;
        dsum[0] = dsum[1] = 0.0;
    }
}

}  // extern "C"
