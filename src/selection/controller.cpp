// The selection run's rules, step by step.
#include "controller.h"

#include "vesk_c.h"

#include <cmath>

namespace vesk_select {

void Controller::begin(State& st, int n, int p, int K, const int* labels, const double* priors,
                       const Options& options, double* seeds, const Outputs& out)
{
    st = State{};
    st.n = n;
    st.p = p;
    st.K = K;
    st.options = options;
    st.phase = kForced;
    st.auto_size = -1;
    for (int v = 0; v < p; ++v) {
        out.selected[v] = 0;
        out.order[v] = 0;
    }
    for (int j = 0; j <= p; ++j) {
        out.errors[j] = 0.0;
        out.deviances[j] = 0.0;
        out.path[j] = 0;
    }
    for (int k = 0; k < K; ++k)
        seeds[k] = -2.0 * std::log(priors[k]);
    // Prior-only rule: the class of the largest prior, lowest index on
    // ties; it ignores the forced-in variables.
    int b = 1;
    for (int k = 2; k <= K; ++k)
        if (priors[k - 1] > priors[b - 1])
            b = k;
    int errors = 0;
    for (int i = 0; i < n; ++i)
        errors += labels[i] != b;
    st.baseline = errors;
    st.reference = errors;
    // Under the deviance criterion a step without candidates keeps the
    // previous figures; before the first step these are the prior-only
    // error count and deviance 0.
    st.prev_errors = errors;
    st.prev_dev = 0.0;
    Controller(st, nullptr, nullptr, out).write_info();
}

Action Controller::next(const Summary* summaries, int count, bool stop)
{
    switch (s.phase) {
    case kForced:
        while (s.cursor < s.p) {
            const int v = s.cursor++;
            if (forced[v] != 0) {
                out.selected[v] = 1;
                out.order[s.forced++] = v + 1;
                ++s.size;
                write_info();
                return Action{kAbsorb, v + 1};
            }
        }
        for (int v = 0; v < s.p; ++v)
            if (excluded[v] != 0)
                out.selected[v] = 1;
        s.phase = kThenScan;
        [[fallthrough]];  // the first scan
    case kThenScan:
        if (stop)
            return finish(VESK_E_STOPPED);
        s.phase = kChoose;
        return Action{kScan, 0};
    case kChoose: {
        const Mode m = mode();
        Summary all = no_candidates();
        for (int b = 0; b < count; ++b)
            all = merge(all, summaries[b], m);
        return take(choose(all, m, s.n, s.prev_errors, s.prev_dev));
    }
    case kThenDone:
        return finish(VESK_OK);
    default:
        return Action{kDone, 0};
    }
}

Action Controller::take(const Choice& c)
{
    ++s.size;
    // The step's figures are recorded before the stopping rules, so an
    // automatic run's last slot holds the candidate it rejects.
    if (s.steps <= s.p) {
        out.errors[s.steps] = static_cast<double>(c.errors);
        out.deviances[s.steps] = c.dev;
        out.path[s.steps] = c.v;
    }
    ++s.steps;
    s.prev_errors = c.errors;
    s.prev_dev = c.dev;
    const bool flat = !(c.errors < s.reference);
    if (flat && s.auto_size < 0)
        s.auto_size = s.size - 1;
    const int steps = s.options.steps;
    if (steps > 0) {
        // A fixed run that cannot reach its size ends here.
        if (c.v == 0 || s.size > steps) {
            s.short_run = c.v == 0;
            return finish(VESK_OK);
        }
        if (flat && c.tied > 1 && !s.options.deviance)
            ++s.index_ties;
    } else if (flat) {
        s.rejected = c.v;
        return finish(VESK_OK);
    }
    out.selected[c.v - 1] = 1;
    out.order[s.forced + s.added] = c.v;
    ++s.added;
    s.reference = c.errors;
    s.phase = steps > 0 && s.size == steps ? kThenDone : kThenScan;
    write_info();
    return Action{kAbsorb, c.v};
}

void Controller::fail(int status)
{
    finish(status);
}

Action Controller::finish(int status)
{
    for (int v = 0; v < s.p; ++v)
        if (excluded[v] != 0)
            out.selected[v] = 0;
    if (status != VESK_OK)
        for (int v = 0; v < s.p; ++v) {
            out.selected[v] = 0;
            out.order[v] = 0;
        }
    s.status = status;
    s.phase = kFinished;
    write_info();
    return Action{kDone, 0};
}

void Controller::write_info() const
{
    int* info = out.info;
    info[VESK_INFO_STATUS] = s.status;
    info[VESK_INFO_FORCED] = s.forced;
    info[VESK_INFO_ADDED] = s.added;
    // Records that a host keeps: the steps to at most p variables (a step
    // past p found nothing left to take).
    info[VESK_INFO_STEPS] = s.steps < s.p - s.forced ? s.steps : s.p - s.forced;
    info[VESK_INFO_BASELINE] = s.baseline;
    info[VESK_INFO_REJECTED] = s.rejected;
    info[VESK_INFO_SHORT] = s.short_run;
    info[VESK_INFO_AUTO_SIZE] = s.auto_size;
    info[VESK_INFO_INDEX_TIES] = s.index_ties;
    info[VESK_INFO_TABULATED] = s.tabulated;
    info[VESK_INFO_PAST] = s.steps > s.p - s.forced;
}

}  // namespace vesk_select
