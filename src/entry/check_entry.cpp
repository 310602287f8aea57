// The checking entry point: every rule a valid call respects, written once
// for every host. Nothing but status is written; the fast entry points
// stay unchecked.
#include "vesk_c.h"

#include <climits>
#include <cmath>
#include <vector>

namespace {

// Thin view over the caller's status array, which it neither owns nor clears. Because fail() fills
// the slots and returns false, a check can report and stop in one statement, and the first broken
// rule is the one the host sees.
struct Status {
    int* s;
    bool fail(int code, int argument, long long index = 0, long long value = 0, long long low = 0,
              long long high = 0)
    {
        // The checks compute in long long, so values are saturated at the int limits here rather
        // than wrapped.
        auto clip = [](long long v) {
            return static_cast<int>(v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : v);
        };
        s[VESK_STATUS_CODE] = code;
        s[VESK_STATUS_ARGUMENT] = argument;
        s[VESK_STATUS_INDEX] = clip(index);
        s[VESK_STATUS_VALUE] = clip(value);
        s[VESK_STATUS_LOW] = clip(low);
        s[VESK_STATUS_HIGH] = clip(high);
        return false;
    }
};

// Taking long long operands keeps the product of two ints exact: 50000 x 50000 gives 2500000000,
// above INT_MAX, and fails. The index slot carries which product it was, since the argument slot
// is VESK_ARG_N for all of them.
bool within_32_bits(Status& st, long long a, long long b, int which)
{
    if (a * b > INT_MAX)
        return st.fail(VESK_E_SIZE, VESK_ARG_N, which);
    return true;
}

// The options' ranges: code, low, high per VESK_OPT_ position.
bool options_valid(Status& st, const int* o)
{
    const int low[VESK_NOPTIONS] = {0, 0, 0, 0, 0, 0, 1};
    const int high[VESK_NOPTIONS] = {1, 1, 1, 1, 2, INT_MAX, INT_MAX};
    for (int j = 0; j < VESK_NOPTIONS; ++j)
        if (o[j] < low[j] || o[j] > high[j])
            return st.fail(VESK_E_OPTION, VESK_ARG_OPTIONS, j + 1, o[j], low[j], high[j]);
    return true;
}

bool data_valid(Status& st, int n, int p, int K, const int* y)
{
    if (n < 0)
        return st.fail(VESK_E_DIMENSION, VESK_ARG_N, 0, n, 0);
    if (p < 0)
        return st.fail(VESK_E_DIMENSION, VESK_ARG_P, 0, p, 0);
    if (K < 1)
        return st.fail(VESK_E_DIMENSION, VESK_ARG_K, 0, K, 1);
    // The sign checks above must come first: two negative sizes would give a positive product.
    if (!within_32_bits(st, n, p, VESK_SIZE_NP) || !within_32_bits(st, K, p, VESK_SIZE_KP) ||
        !within_32_bits(st, n, K, VESK_SIZE_NK))
        return false;
    for (int i = 0; i < n; ++i)
        if (y[i] < 1 || y[i] > K)
            return st.fail(VESK_E_LABEL, VESK_ARG_Y, i + 1, y[i], 1, K);
    // More classes than samples: name the first class without one, which
    // is among 1..n + 1.
    if (K > n) {
        // Only labels up to n + 1 are marked, so the memory grows with n and not with a possibly
        // huge K. With n samples at least one of those n + 1 labels is unused, which is what ends
        // the unbounded search below. For n = 3, K = 5 and labels 1, 2, 5, it reports class 3.
        std::vector<char> present(static_cast<std::size_t>(n) + 2, 0);
        for (int i = 0; i < n; ++i)
            if (y[i] <= n + 1)
                present[static_cast<std::size_t>(y[i])] = 1;
        int k = 1;
        while (present[static_cast<std::size_t>(k)])
            ++k;
        return st.fail(VESK_E_EMPTY_CLASS, VESK_ARG_Y, k, n, 0, K);
    }
    return true;
}

// Relies on data_valid and options_valid having passed: labels index counts directly, so one
// outside 1..K would write beyond it.
bool model_valid(Status& st, int n, int p, int K, const int* y, const int* o)
{
    if (n < 1)
        return st.fail(VESK_E_DIMENSION, VESK_ARG_N, 0, n, 1);
    if (K < 2)
        return st.fail(VESK_E_CLASSES, VESK_ARG_Y, 0, K, 2);
    if (p < 1)
        return st.fail(VESK_E_DIMENSION, VESK_ARG_P, 0, p, 1);
    const bool quadratic = o[VESK_OPT_MODEL] != 0;
    const bool loo = o[VESK_OPT_LOO] != 0;
    // Ranges from 1 (linear) to 3 (quadratic with leave-one-out) samples in each class.
    const int need = (quadratic ? 2 : 1) + (loo ? 1 : 0);
    std::vector<int> counts(static_cast<std::size_t>(K) + 1, 0);
    for (int i = 0; i < n; ++i)
        ++counts[static_cast<std::size_t>(y[i])];
    for (int k = 1; k <= K; ++k)
        if (counts[static_cast<std::size_t>(k)] < need)
            return st.fail(VESK_E_CLASS_SIZE, VESK_ARG_Y, k, counts[static_cast<std::size_t>(k)],
                           need);
    // The pooled variance keeps n - K degrees of freedom, one less with
    // leave-one-out.
    const int dof = loo ? 2 : 1;
    // The class sizes alone do not ensure this: three samples in three classes meet a need of 1
    // but leave 3 - 3 = 0 degrees of freedom.
    if (!quadratic && static_cast<long long>(n) - K < dof)
        return st.fail(VESK_E_DOF, VESK_ARG_Y, 0, static_cast<long long>(n) - K, dof);
    return true;
}

// Priors need not sum to one, and single zeros pass as long as one prior is positive.
bool priors_valid(Status& st, int K, const double* priors)
{
    bool any = false;
    for (int k = 0; k < K; ++k) {
        if (!std::isfinite(priors[k]) || priors[k] < 0.0)
            return st.fail(VESK_E_PRIOR, VESK_ARG_PRIORS, k + 1);
        any = any || priors[k] > 0.0;
    }
    if (!any)
        return st.fail(VESK_E_PRIORS_ZERO, VESK_ARG_PRIORS);
    return true;
}

bool selection_valid(Status& st, int p, const int* forced, const int* excluded, const int* o)
{
    int F = 0, E = 0;
    for (int v = 0; v < p; ++v) {
        if (forced[v] != 0 && excluded[v] != 0)
            return st.fail(VESK_E_OVERLAP, VESK_ARG_FORCED, v + 1);
        F += forced[v] != 0;
        E += excluded[v] != 0;
    }
    const int c = o[VESK_OPT_STEPS];
    // Variables neither forced nor excluded. The overlap test above guarantees that none is
    // subtracted twice.
    const long long C = static_cast<long long>(p) - F - E;
    // A step count of 0 skips the range test. With p = 10, F = 2 and E = 3, C is 5 and c must lie
    // in 3..7.
    if (c > 0 && !(F < c && c <= F + C))
        return st.fail(VESK_E_STEPS, VESK_ARG_OPTIONS, VESK_OPT_STEPS + 1, c, F + 1, F + C);
    if (o[VESK_OPT_TABULATE] == 1 && o[VESK_OPT_THREADS] > 1)
        return st.fail(VESK_E_TABULATE, VESK_ARG_OPTIONS, VESK_OPT_TABULATE + 1,
                       o[VESK_OPT_THREADS]);
    return true;
}

// Zero rows or zero variables are accepted here, unlike in model_valid.
bool prediction_valid(Status& st, int m, int p, int K)
{
    if (m < 0)
        return st.fail(VESK_E_DIMENSION, VESK_ARG_N, 0, m, 0);
    if (p < 0)
        return st.fail(VESK_E_DIMENSION, VESK_ARG_P, 0, p, 0);
    if (K < 1)
        return st.fail(VESK_E_DIMENSION, VESK_ARG_K, 0, K, 1);
    return within_32_bits(st, K, p, VESK_SIZE_KP) && within_32_bits(st, m, p, VESK_SIZE_NP) &&
           within_32_bits(st, m, K, VESK_SIZE_NK);
}

}  // namespace

extern "C" {

void veskcheckwrap(const int* what, const int* n, const int* p, const int* K, const int* y,
                   const double* priors, const int* forced, const int* excluded,
                   const int* options, int* status)
{
    // An all-zero status is what a successful call leaves behind, so it is cleared before any
    // check runs.
    for (int j = 0; j < VESK_NSTATUS; ++j)
        status[j] = 0;
    Status st{status};
    const int w = *what;
    const int N = *n, P = *p, NK = *K;
    try {
        // The order matters: options are checked before model_valid and selection_valid read them,
        // and labels before model_valid indexes with them. Asking for the model check therefore
        // runs the data check too. Arrays belonging to checks not requested are never read.
        if ((w & (VESK_CHECK_MODEL | VESK_CHECK_SELECTION)) && !options_valid(st, options))
            return;
        if ((w & (VESK_CHECK_DATA | VESK_CHECK_MODEL)) && !data_valid(st, N, P, NK, y))
            return;
        if ((w & VESK_CHECK_MODEL) && !model_valid(st, N, P, NK, y, options))
            return;
        if ((w & VESK_CHECK_PRIORS) && !priors_valid(st, NK, priors))
            return;
        if ((w & VESK_CHECK_SELECTION) && !selection_valid(st, P, forced, excluded, options))
            return;
        if ((w & VESK_CHECK_PREDICTION) && !prediction_valid(st, N, P, NK))
            return;
    } catch (...) {
        // The vectors in the checks may fail to allocate, and an exception must not escape into a
        // C host. Reporting it needs no further memory.
        st.fail(VESK_E_MEMORY, 0);
    }
}

}  // extern "C"
