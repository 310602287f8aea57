// The rules of a step's choice: strict comparisons, the first candidate
// wins ties; by deviance the first candidate is taken without comparison,
// so a NaN there stands, and a NaN deviance never wins after it.
#include "step_choice.h"

#include <climits>

namespace vesk_select {

namespace {

// Of two firsts-of-the-smallest-non-NaN in column order, the earlier
// unless the later is strictly smaller.
void smaller_deviance(Summary& into, const Summary& b)
{
    if (b.best == 0)
        return;
    if (into.best == 0 || b.best_dev < into.best_dev) {
        into.best = b.best;
        into.best_errors = b.best_errors;
        into.best_dev = b.best_dev;
        into.same_dev = b.same_dev;
    } else if (b.best_dev == into.best_dev) {
        into.same_dev += b.same_dev;
    }
}

}  // namespace

Summary no_candidates()
{
    return Summary{0, 0, 0.0, 0, INT_MAX, 0.0, 0, 0};
}

Summary merge(const Summary& a, const Summary& b, const Mode& mode)
{
    if (a.first == 0)
        return b;
    if (b.first == 0)
        return a;
    if (mode.deviance) {
        Summary m = a;
        smaller_deviance(m, b);
        return m;
    }
    if (b.best_errors < a.best_errors)
        return b;
    if (a.best_errors < b.best_errors)
        return a;
    Summary m = a;
    m.tied = a.tied + b.tied;
    if (mode.ties_deviance) {
        const int errors = m.best_errors;
        smaller_deviance(m, b);
        m.best_errors = errors;
    }
    return m;
}

Choice choose(const Summary& all, const Mode& mode, int n, int prev_errors, double prev_dev)
{
    if (mode.deviance) {
        if (all.first == 0)
            return Choice{0, prev_errors, prev_dev, 0};
        if (all.first_dev != all.first_dev)
            return Choice{all.first, all.first_errors, all.first_dev, 1};
        return Choice{all.best, all.best_errors, all.best_dev, all.same_dev};
    }
    if (all.first == 0 || !(all.best_errors < n))
        return Choice{0, n, 0.0, 0};
    if (!mode.ties_deviance)
        return Choice{all.best, all.best_errors, 0.0, all.tied};
    if (all.first_dev != all.first_dev)
        return Choice{all.first, all.best_errors, all.first_dev, 1};
    return Choice{all.best, all.best_errors, all.best_dev, all.same_dev};
}

}  // namespace vesk_select
