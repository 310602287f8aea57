// The rules of a call (veskcheckwrap) and the figures every host computes
// alike (veskthreadswrap, veskpriorswrap), as a host reaches them.
#include "vesk_c.h"

#include "host_library.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using CheckWrap = void(const int*, const int*, const int*, const int*, const int*, const double*,
                       const int*, const int*, const int*, int*);
using ThreadsWrap = void(const int*, const int*, int*);
using PriorsWrap = void(const int*, const int*, const int*, const double*, double*);

// A test such as prior < 0 is false for NaN and for +infinity, so the rows using these two
// constants catch a prior rule that looks only at the sign.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// One row of the table in EveryRuleOnce: the inputs of a call and the whole status it must give.
// Rows are brace-initialised by position, so the order of the members is part of the table. Sizes
// and vectors may disagree on purpose, as with a large n and an empty y, where the call has to
// decide without reading the labels.
struct Call {
    std::string name;
    int what, n, p, K;
    std::vector<int> y;
    std::vector<double> priors;
    std::vector<int> forced, excluded;
    std::vector<int> options;  // model, criterion, ties, loo, tabulate, steps, threads
    std::vector<int> expect;   // code, argument, index, value, low, high
};

// Each mask contains the one before it, so the same arrays can pass under one and fail under the
// next: labels {1, 1, 3, 3, 3, 1} with K = 3 are valid data, but class 2 is empty and the model
// rules refuse them.
const int kData = VESK_CHECK_DATA;
const int kModel = VESK_CHECK_DATA | VESK_CHECK_MODEL;
const int kAll = VESK_CHECK_DATA | VESK_CHECK_MODEL | VESK_CHECK_PRIORS | VESK_CHECK_SELECTION;

std::vector<int> ok() { return {VESK_OK, 0, 0, 0, 0, 0}; }

// The whole status is compared, not just the code, so a row also fixes which argument, element and
// bounds are reported. Where input could offend in several ways, the row fixes which one is named:
// linear with n = K gives VESK_E_DOF although both classes have one sample, while with loo a class
// of one gives VESK_E_CLASS_SIZE.
TEST(Check, EveryRuleOnce)
{
    const std::vector<int> y6 = {1, 1, 1, 2, 2, 2};
    // The valid starting point: everything is 0 except threads, whose lowest accepted value is 1.
    const std::vector<int> o = {0, 0, 0, 0, 0, 0, 1};
    // Changes one option in a copy, leaving the shared defaults alone for the other rows. The
    // positions are 0-based here, while the index expected in the status is 1-based, hence the + 1
    // in the option rows.
    auto opt = [&](int at, int value) {
        std::vector<int> r = o;
        r[at] = value;
        return r;
    };
    const std::vector<double> pr = {0.5, 0.5};
    const std::vector<int> none(3, 0);
    // Sizes sit just past the limit: 65536 * 32768 is 2^31, one more than INT_MAX. A fixed run
    // must take from F + 1 to F + C steps, F being the forced variables and C those neither forced
    // nor excluded: with p = 3 and one forced, 1 step is refused with bounds 2 and 3. With loo and
    // n = K + 1, five samples in four classes must leave a class of one, so the class size is what
    // gets reported.
    const Call calls[] = {
        {"valid", kAll, 6, 3, 2, y6, pr, none, none, o, ok()},
        {"no samples", kModel, 0, 3, 2, {}, pr, none, none, o, {VESK_E_EMPTY_CLASS, VESK_ARG_Y, 1, 0, 0, 2}},
        {"negative n", kData, -1, 3, 2, {}, pr, none, none, o, {VESK_E_DIMENSION, VESK_ARG_N, 0, -1, 0, 0}},
        {"negative p", kData, 6, -1, 2, y6, pr, none, none, o, {VESK_E_DIMENSION, VESK_ARG_P, 0, -1, 0, 0}},
        {"no classes", kData, 6, 3, 0, y6, pr, none, none, o, {VESK_E_DIMENSION, VESK_ARG_K, 0, 0, 1, 0}},
        {"n*p over 32 bits", kData, 65536, 32768, 2, {}, pr, none, none, o,
         {VESK_E_SIZE, VESK_ARG_N, VESK_SIZE_NP, 0, 0, 0}},
        {"label 0", kData, 6, 3, 2, {1, 1, 0, 2, 2, 2}, pr, none, none, o, {VESK_E_LABEL, VESK_ARG_Y, 3, 0, 1, 2}},
        {"label above K", kData, 6, 3, 2, {1, 1, 1, 2, 3, 2}, pr, none, none, o, {VESK_E_LABEL, VESK_ARG_Y, 5, 3, 1, 2}},
        {"K larger than n", kData, 2, 3, 3, {1, 2}, pr, none, none, o, {VESK_E_EMPTY_CLASS, VESK_ARG_Y, 3, 2, 0, 3}},
        {"K larger than n, a gap", kData, 2, 3, 5, {1, 3}, pr, none, none, o, {VESK_E_EMPTY_CLASS, VESK_ARG_Y, 2, 2, 0, 5}},
        {"an empty class is data", kData, 6, 3, 3, {1, 1, 3, 3, 3, 1}, {1, 1, 1}, none, none, o, ok()},
        {"an empty class is no model", kModel, 6, 3, 3, {1, 1, 3, 3, 3, 1}, {1, 1, 1}, none, none, o,
         {VESK_E_CLASS_SIZE, VESK_ARG_Y, 2, 0, 1, 0}},
        {"zero columns are data", kData, 6, 0, 2, y6, pr, {}, {}, o, ok()},
        {"zero columns are no model", kModel, 6, 0, 2, y6, pr, {}, {}, o,
         {VESK_E_DIMENSION, VESK_ARG_P, 0, 0, 1, 0}},
        {"one class", kModel, 3, 3, 1, {1, 1, 1}, {1.0}, none, none, o, {VESK_E_CLASSES, VESK_ARG_Y, 0, 1, 2, 0}},
        {"quadratic, a class of one", kModel, 4, 3, 2, {1, 2, 2, 2}, pr, none, none, opt(VESK_OPT_MODEL, 1),
         {VESK_E_CLASS_SIZE, VESK_ARG_Y, 1, 1, 2, 0}},
        {"quadratic with loo, a class of two", kModel, 5, 3, 2, {1, 2, 2, 2, 1}, pr, none, none,
         {1, 0, 0, 1, 0, 0, 1}, {VESK_E_CLASS_SIZE, VESK_ARG_Y, 1, 2, 3, 0}},
        {"linear with loo, a class of one", kModel, 4, 3, 2, {1, 2, 2, 2}, pr, none, none, opt(VESK_OPT_LOO, 1),
         {VESK_E_CLASS_SIZE, VESK_ARG_Y, 1, 1, 2, 0}},
        {"linear, n = K", kModel, 2, 3, 2, {1, 2}, pr, none, none, o, {VESK_E_DOF, VESK_ARG_Y, 0, 0, 1, 0}},
        {"linear with loo, n = K + 1", kModel, 5, 3, 4, {1, 2, 3, 4, 4}, {1, 1, 1, 1}, none, none,
         opt(VESK_OPT_LOO, 1), {VESK_E_CLASS_SIZE, VESK_ARG_Y, 1, 1, 2, 0}},
        {"negative prior", kAll, 6, 3, 2, y6, {0.5, -0.1}, none, none, o, {VESK_E_PRIOR, VESK_ARG_PRIORS, 2, 0, 0, 0}},
        {"NaN prior", kAll, 6, 3, 2, y6, {kNaN, 0.5}, none, none, o, {VESK_E_PRIOR, VESK_ARG_PRIORS, 1, 0, 0, 0}},
        {"infinite prior", kAll, 6, 3, 2, y6, {kInf, 0.5}, none, none, o, {VESK_E_PRIOR, VESK_ARG_PRIORS, 1, 0, 0, 0}},
        {"all priors zero", kAll, 6, 3, 2, y6, {0.0, 0.0}, none, none, o, {VESK_E_PRIORS_ZERO, VESK_ARG_PRIORS, 0, 0, 0, 0}},
        {"huge priors are valid", kAll, 6, 3, 2, y6, {1e308, 1e308}, none, none, o, ok()},
        {"forced and excluded", kAll, 6, 3, 2, y6, pr, {0, 1, 0}, {0, 1, 1}, o, {VESK_E_OVERLAP, VESK_ARG_FORCED, 2, 0, 0, 0}},
        {"fixed run within F and F + C", kAll, 6, 3, 2, y6, pr, {1, 0, 0}, {0, 0, 1}, opt(VESK_OPT_STEPS, 2), ok()},
        {"fixed run at F", kAll, 6, 3, 2, y6, pr, {1, 0, 0}, none, opt(VESK_OPT_STEPS, 1),
         {VESK_E_STEPS, VESK_ARG_OPTIONS, VESK_OPT_STEPS + 1, 1, 2, 3}},
        {"fixed run past F + C", kAll, 6, 3, 2, y6, pr, none, {0, 0, 1}, opt(VESK_OPT_STEPS, 3),
         {VESK_E_STEPS, VESK_ARG_OPTIONS, VESK_OPT_STEPS + 1, 3, 1, 2}},
        {"negative steps", kAll, 6, 3, 2, y6, pr, none, none, opt(VESK_OPT_STEPS, -5),
         {VESK_E_OPTION, VESK_ARG_OPTIONS, VESK_OPT_STEPS + 1, -5, 0, INT_MAX}},
        {"model 2", kModel, 6, 3, 2, y6, pr, none, none, opt(VESK_OPT_MODEL, 2),
         {VESK_E_OPTION, VESK_ARG_OPTIONS, VESK_OPT_MODEL + 1, 2, 0, 1}},
        {"tabulate 3", kAll, 6, 3, 2, y6, pr, none, none, opt(VESK_OPT_TABULATE, 3),
         {VESK_E_OPTION, VESK_ARG_OPTIONS, VESK_OPT_TABULATE + 1, 3, 0, 2}},
        {"no threads", kAll, 6, 3, 2, y6, pr, none, none, opt(VESK_OPT_THREADS, 0),
         {VESK_E_OPTION, VESK_ARG_OPTIONS, VESK_OPT_THREADS + 1, 0, 1, INT_MAX}},
        {"a table on four threads", kAll, 6, 3, 2, y6, pr, none, none, {0, 0, 0, 0, 1, 0, 4},
         {VESK_E_TABULATE, VESK_ARG_OPTIONS, VESK_OPT_TABULATE + 1, 4, 0, 0}},
        {"auto table on four threads", kAll, 6, 3, 2, y6, pr, none, none, {0, 0, 0, 0, 2, 0, 4}, ok()},
        {"prediction", VESK_CHECK_PREDICTION | VESK_CHECK_PRIORS, 0, 3, 2, {}, pr, {}, {}, o, ok()},
        {"prediction, m*K over 32 bits", VESK_CHECK_PREDICTION, 1 << 30, 1, 4, {}, pr, {}, {}, o,
         {VESK_E_SIZE, VESK_ARG_N, VESK_SIZE_NK, 0, 0, 0}},
    };
    HostLibrary lib;
    auto check = lib.get<CheckWrap>("veskcheckwrap");
    for (const Call& c : calls) {
        // No row expects -9, so a status field the call leaves unwritten fails the comparison.
        std::vector<int> status(VESK_NSTATUS, -9);
        std::vector<int> y = c.y;
        // An empty vector may have a null data(), so the call gets one readable label instead.
        // Rows without labels have n <= 0, a size that must fail first, or ask only for prediction
        // rules.
        if (y.empty())
            y.assign(1, 1);
        // The flags are empty, and their pointers possibly null, in the rows with p = 0 and in the
        // prediction rows, none of which asks for the selection rules.
        check(&c.what, &c.n, &c.p, &c.K, y.data(), c.priors.data(), c.forced.data(),
              c.excluded.data(), c.options.data(), status.data());
        EXPECT_EQ(status, c.expect) << c.name;
    }
}

// Labels are checked only where asked: a sample count too large for the
// labels array must not be read when the dimensions already fail.
TEST(Check, SizesBeforeLabels)
{
    HostLibrary lib;
    // n * p is 2^32, whose low 32 bits are all 0, so a product cut to 32 bits would look like an
    // empty matrix and pass.
    const int what = kData, n = 1 << 20, p = 1 << 12, K = 2;
    const int y = 1;
    const int o[VESK_NOPTIONS] = {0, 0, 0, 0, 0, 0, 1};
    std::vector<int> status(VESK_NSTATUS);
    // Only the data rules are asked for, so priors and flags may be null.
    lib.get<CheckWrap>("veskcheckwrap")(&what, &n, &p, &K, &y, nullptr, nullptr, nullptr, o,
                                        status.data());
    EXPECT_EQ(status[VESK_STATUS_CODE], VESK_E_SIZE);
}

TEST(HostFigures, Threads)
{
    HostLibrary lib;
    auto threads = lib.get<ThreadsWrap>("veskthreadswrap");
    int out[2];
    const int minus_one = -1, big = 1 << 30;
    // The expectations below depend on the machine, so this first call is made only for the CPU
    // count in out[1].
    threads(&minus_one, &big, out);
    const int cpus = out[1];
    ASSERT_GE(cpus, 1);
    // A negative request counts back from the CPUs, as cpus + 1 + requested: with 8 CPUs, -1 gives
    // 8, -8 gives 1 and -9 falls to 0, the answer for an invalid request. No work still gives one
    // thread.
    struct Row {
        int requested, work, expect;
    } rows[] = {
        {1, big, 1},
        {-1, big, cpus},
        {3, 2, 2},                     // never more than the work
        {1000, big, 2 * cpus},         // nor far beyond the CPUs
        {-cpus, big, 1},
        {-cpus - 1, big, 0},           // invalid
        {0, big, 0},
        {5, 0, 1},
    };
    for (const Row& r : rows) {
        threads(&r.requested, &r.work, out);
        EXPECT_EQ(out[0], r.expect) << r.requested << " for " << r.work << " tasks, " << cpus
                                    << " CPUs";
        // The CPU count is reported for invalid requests too.
        EXPECT_EQ(out[1], cpus);
    }
}

TEST(HostFigures, Priors)
{
    HostLibrary lib;
    auto priors = lib.get<PriorsWrap>("veskpriorswrap");
    const int K = 2;
    const int counts[2] = {3, 1};
    double out[2];
    const int frequencies = 0, uniform = 1, given = 2;
    // The given values may be null here, as frequencies come from the counts alone: 3/4 and 1/4,
    // both exact in binary.
    priors(&K, counts, &frequencies, nullptr, out);
    EXPECT_EQ(out[0], 0.75);
    EXPECT_EQ(out[1], 0.25);
    priors(&K, counts, &uniform, nullptr, out);
    EXPECT_EQ(out[0], 0.5);
    EXPECT_EQ(out[1], 0.5);
    // Values near the largest double do not overflow their sum.
    const double huge[2] = {1e308, 1e308};
    // Adding the two directly gives infinity and priors of 0. Dividing by the largest first gives
    // 1 and 1, then 1/2 each.
    priors(&K, counts, &given, huge, out);
    EXPECT_EQ(out[0], 0.5);
    EXPECT_EQ(out[1], 0.5);
    const double some[2] = {3.0, 1.0};
    priors(&K, counts, &given, some, out);
    // The expected values repeat the scaling by the largest, 3 and 1 becoming 1 and 1/3, because
    // EXPECT_EQ compares exactly and another order of operations could round differently.
    EXPECT_EQ(out[0], 1.0 / (1.0 + 1.0 / 3.0));
    EXPECT_EQ(out[1], (1.0 / 3.0) / (1.0 + 1.0 / 3.0));
}

}  // namespace
