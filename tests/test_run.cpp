// The selection run of every host: veskrunwrap (the library's own run) and
// the host-driven run (veskbeginwrap, vesknextwrap, veskblockwrap) against
// the plain reference's run, over random cases of every option, with
// tie-heavy data; and both against veskpathwrap.
#include "vesk_c.h"

#include "host_library.h"
#include "reference/plain.h"
#include "support/vesk_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using vesk_test::same_bits;
using vesk_test::same_value_or_both_nan;

using RunWrap = void(const int*, const int*, const int*, const double*, const int*, const double*,
                     const double*, const int*, const double*, const int*, const int*, const int*,
                     const double*, const int*, int*, int*, double*, double*, int*, int*);
using BeginWrap = void(const int*, const int*, const int*, const int*, const double*, const int*,
                       double*, double*, int*, int*, double*, double*, int*, int*);
using NextWrap = void(const int*, const int*, const int*, const int*, const double*, const int*,
                      double*, int*, int*, double*, double*, int*, int*, int*);
using BlockWrap = void(const int*, const int*, const int*, const double*, const int*,
                       const double*, const double*, const int*, const double*, const int*,
                       const int*, const int*, int*, double*);
using AbsorbWrap = void(const int*, const int*, const int*, const double*, const int*,
                        const double*, const double*, const int*, const int*, const int*,
                        const int*, double*);
using PathWrap = void(const int*, const int*, const int*, const double*, const int*,
                      const double*, const double*, const int*, const double*, const int*,
                      const int*, int*, const int*, const int*, const int*, const int*,
                      const int*, double*, double*, int*);

// A random problem: data of one of three kinds, the fit, priors, flags and
// options.
struct Case {
    // Streamed into failure messages; random_case puts the seed in it, so a failing case can be
    // built again.
    std::string name;
    int n = 0, p = 0, K = 0;
    // x is stored column by column, n values per variable. priors has one entry per class and need
    // not sum to 1.
    std::vector<double> x, priors;
    // y holds class labels from 1 to K. forced and excluded are 0/1 flags, one per variable.
    std::vector<int> y, forced, excluded;
    vesk_ref::Model model;
    // Entries that a test does not set keep these defaults, so a hand-built Case starts as a
    // pooled model with no leave-one-out and no fixed number of steps.
    int options[VESK_NOPTIONS] = {0, 0, 0, 0, 0, 0, 1};
};

// Builds the whole case from the seed, so one seed gives one case under a given standard library;
// the C++ standard does not fix the algorithms of the distributions or of shuffle, so another
// library may give other data.
Case random_case(unsigned seed)
{
    std::mt19937 rng(seed);
    // Both bounds are inclusive. All draws come from the one generator, so adding, removing or
    // reordering a draw changes everything drawn after it for the same seed, including the cases
    // that other tests pick by number.
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    Case c;
    c.K = uniform(2, 4);
    // Leaves room for three samples of each class: K = 2 gives n from 6 to 26, K = 4 gives 12 to
    // 32.
    c.n = c.K * 3 + uniform(0, 20);
    c.p = uniform(1, 14);
    const int kind = uniform(0, 2);  // 0 gauss, 1 integer levels, 2 duplicated columns
    c.y.resize(c.n);
    // The first 3 * K labels cycle through the classes, so no class has fewer than three samples:
    // with K = 2 they are 1, 2, 1, 2, 1, 2, and the rest are random.
    for (int i = 0; i < c.n; ++i)
        c.y[i] = i < 3 * c.K ? i % c.K + 1 : uniform(1, c.K);
    // Mixes the positions without changing the class counts set above.
    std::shuffle(c.y.begin(), c.y.end(), rng);
    std::normal_distribution<double> gauss(0.0, 1.0);
    c.x.resize(static_cast<size_t>(c.n) * c.p);
    for (int j = 0; j < c.p; ++j)
        for (int i = 0; i < c.n; ++i) {
            // Kind 1 draws from 0, 1 and 2, which makes equal values common. The others are normal
            // noise, with columns 0, 3, 6 and so on shifted by 0.8 times the label, so class 2
            // moves by 1.6 there and those columns separate the classes.
            double v = kind == 1 ? double(uniform(0, 2)) : gauss(rng) + 0.8 * c.y[i] * (j % 3 == 0);
            // Decided cell by cell: about one cell in three repeats the value to its left in the
            // same row. The left column is already filled because columns are the outer loop.
            if (kind == 2 && j > 0 && uniform(0, 2) == 0)
                v = c.x[i + static_cast<size_t>(j - 1) * c.n];  // a copy of the column before
            c.x[i + static_cast<size_t>(j) * c.n] = v;
        }
    // Identical columns make whole runs of tied candidates.
    if (kind == 2)
        for (int j = 1; j < c.p; j += 2)
            for (int i = 0; i < c.n; ++i)
                c.x[i + static_cast<size_t>(j) * c.n] = c.x[i + static_cast<size_t>(j - 1) * c.n];
    c.options[VESK_OPT_MODEL] = uniform(0, 1);
    c.options[VESK_OPT_CRITERION] = uniform(0, 1);
    c.options[VESK_OPT_TIES] = uniform(0, 1);
    c.options[VESK_OPT_LOO] = uniform(0, 1);
    c.options[VESK_OPT_TABULATE] = uniform(0, 1);
    // Model 0 pools the variances over the classes and 1 keeps them per class. The fit must follow
    // this option, since it decides how many variances each variable has.
    const bool quadratic = c.options[VESK_OPT_MODEL] != 0;
    c.model = vesk_ref::fitted(c.n, c.p, c.K, c.x, c.y, !quadratic);
    c.priors.resize(c.K);
    // One prior in four is exactly 1; the others run from 0.2 to 1.2 in steps of 0.1, so a draw of
    // 3 gives 0.5. They are left unnormalised and can be equal between classes.
    for (int k = 0; k < c.K; ++k)
        c.priors[k] = uniform(0, 3) == 0 ? 1.0 : 0.2 + uniform(0, 10) / 10.0;
    c.forced.assign(c.p, 0);
    c.excluded.assign(c.p, 0);
    for (int v = 0; v < c.p; ++v) {
        // One draw decides both flags, so a variable is never forced and excluded at once: 0
        // forces it, 1 and 2 exclude it, and 3 to 9 leave it a candidate.
        const int r = uniform(0, 9);
        c.forced[v] = r == 0;
        c.excluded[v] = r == 1 || r == 2;
    }
    const int F = static_cast<int>(std::count(c.forced.begin(), c.forced.end(), 1));
    const int E = static_cast<int>(std::count(c.excluded.begin(), c.excluded.end(), 1));
    // The candidates left for selection, which can be none.
    const int C = c.p - F - E;
    // A fixed step count includes the forced variables: with p = 10, F = 1 and E = 2 there are 7
    // candidates and the count lies in 2 to 8. Testing C > 0 first keeps uniform from getting the
    // empty range F + 1 to F. A 0 sets no fixed count.
    c.options[VESK_OPT_STEPS] = C > 0 && uniform(0, 1) ? uniform(F + 1, F + C) : 0;
    c.name = "seed " + std::to_string(seed) + " kind " + std::to_string(kind) + " n " +
             std::to_string(c.n) + " p " + std::to_string(c.p) + " K " + std::to_string(c.K) +
             " options";
    for (int o : c.options)
        c.name += " " + std::to_string(o);
    return c;
}

// The output arrays of one run, filled with -7 so that an entry the library leaves unwritten shows
// up in the comparisons. path, errors and deviances have p + 1 slots, one more than there are
// variables, for a last step recorded past them.
struct RunOut {
    std::vector<int> selected, order, path, info;
    std::vector<double> errors, deviances;
    explicit RunOut(int p)
        : selected(p, -7), order(p, -7), path(p + 1, -7), info(VESK_NINFO, -7),
          errors(p + 1, -7.0), deviances(p + 1, -7.0)
    {
    }
};

// Runs the selection in one call. Without a stop_flag the library gets the address of a constant
// zero, so the run is never asked to stop.
RunOut library_run(HostLibrary& lib, const Case& c, const int* stop_flag = nullptr)
{
    static const int zero = 0;
    RunOut o(c.p);
    // Large enough that the automatic table rule is not held back by it; the table test passes
    // budgets of its own.
    const double budget = 1e9;
    lib.get<RunWrap>("veskrunwrap")(&c.n, &c.p, &c.K, c.x.data(), c.y.data(),
                                    c.model.means.data(), c.model.vars.data(),
                                    c.model.counts.data(), c.priors.data(), c.forced.data(),
                                    c.excluded.data(), c.options, &budget,
                                    stop_flag ? stop_flag : &zero, o.selected.data(),
                                    o.order.data(), o.errors.data(), o.deviances.data(),
                                    o.path.data(), o.info.data());
    return o;
}

// The host's side of a driven run: blocks cut at `cuts`, S kept here.
RunOut driven_run(HostLibrary& lib, const Case& c, const std::vector<int>& cuts)
{
    const int n = c.n, p = c.p, K = c.K;
    const bool quadratic = c.options[VESK_OPT_MODEL] != 0;
    // Variances stored per variable: one when pooled, K when quadratic. It is the stride used
    // below to reach a block's first variance.
    const int vrows = quadratic ? K : 1;
    RunOut o(p);
    // state carries the run between calls and is passed on unread here. S holds one score per
    // sample and class, n values for class 0, then n for class 1, and so on.
    std::vector<double> state(VESK_STATE_LEN), seeds(K), S(static_cast<size_t>(n) * K);
    // Must come first: it fills the state and the seeds that the rest of the loop relies on.
    lib.get<BeginWrap>("veskbeginwrap")(&n, &p, &K, c.y.data(), c.priors.data(), c.options,
                                        state.data(), seeds.data(), o.selected.data(),
                                        o.order.data(), o.errors.data(), o.deviances.data(),
                                        o.path.data(), o.info.data());
    // Before any variable is absorbed, all samples share the same starting score for a class, so
    // seeds[k] fills the whole of column k.
    for (int k = 0; k < K; ++k)
        std::fill(S.begin() + static_cast<long>(k) * n, S.begin() + static_cast<long>(k + 1) * n,
                  seeds[k]);
    const int zero = 0, pooled = !quadratic, loo = c.options[VESK_OPT_LOO];
    // Both summary arrays stay empty until the first scan, which matches nblocks = 0 on the first
    // call.
    std::vector<int> isum, action(2);
    std::vector<double> dsum;
    int nblocks = 0;
    // Bounds the number of calls, 60 for p = 4, so that a run which never reports its end fails
    // the test instead of hanging it.
    for (int guard = 0; guard < 10 * (p + 2); ++guard) {
        // Takes the summaries of the scan just made, if there was one, updates the records and
        // answers in action with what the host has to do next.
        lib.get<NextWrap>("vesknextwrap")(c.forced.data(), c.excluded.data(), &nblocks,
                                          isum.data(), dsum.data(), &zero, state.data(),
                                          o.selected.data(), o.order.data(), o.errors.data(),
                                          o.deviances.data(), o.path.data(), o.info.data(),
                                          action.data());
        // The summaries have been used. Without this reset, the call after an absorb would hand in
        // the same scan a second time.
        nblocks = 0;
        if (action[0] == VESK_ACT_DONE)
            return o;
        // Updates S in place for the variable in action[1], which is passed on as it came. No scan
        // follows in this round; the next call decides whether one is needed.
        if (action[0] == VESK_ACT_ABSORB) {
            lib.get<AbsorbWrap>("veskabsorbwrap")(&n, &p, &K, c.x.data(), c.y.data(),
                                                  c.model.means.data(), c.model.vars.data(),
                                                  c.model.counts.data(), &pooled, &loo,
                                                  &action[1], S.data());
            continue;
        }
        // A scan: every block in column order.
        std::vector<int> bounds = {0};
        // Keeps the bounds strictly increasing and below p, so no block is empty. With p = 5, cuts
        // 2 and 4 give bounds 0, 2, 4, 5 and three blocks; no cuts give one block of all columns.
        for (int cut : cuts)
            if (cut > bounds.back() && cut < p)
                bounds.push_back(cut);
        bounds.push_back(p);
        nblocks = static_cast<int>(bounds.size()) - 1;
        // One slot of each kind per block, in column order, resized and cleared for every scan.
        isum.assign(static_cast<size_t>(nblocks) * VESK_SUMMARY_INTS, 0);
        dsum.assign(static_cast<size_t>(nblocks) * VESK_SUMMARY_DOUBLES, 0.0);
        for (int b = 0; b < nblocks; ++b) {
            const int a = bounds[b], q = bounds[b + 1] - a;
            // Per-variable arrays are moved to the block's first column, each by its own stride:
            // with a = 4 and K = 3 the means start at element 12. S, y and the counts do not
            // depend on the variable and are passed whole. The offset a goes along because the
            // block sees only its own q columns.
            lib.get<BlockWrap>("veskblockwrap")(
                &n, &q, &K, c.x.data() + static_cast<long>(a) * n, c.y.data(),
                c.model.means.data() + static_cast<long>(a) * K,
                c.model.vars.data() + static_cast<long>(a) * vrows, c.model.counts.data(),
                S.data(), o.selected.data() + a, c.options, &a,
                isum.data() + b * VESK_SUMMARY_INTS, dsum.data() + b * VESK_SUMMARY_DOUBLES);
        }
    }
    // Reached only when the guard runs out. The failure is not fatal, so the records so far are
    // still returned and compared.
    ADD_FAILURE() << c.name << ": the driven run did not end";
    return o;
}

// Holds a run's records against the reference: the selection, the counters, then each slot. c
// supplies p and the name, and what tells which run and level failed.
void expect_matches_reference(const RunOut& o, const vesk_ref::Run& r, const Case& c,
                              const std::string& what)
{
    // The records keep the steps to at most p variables.
    const int steps = std::min(static_cast<int>(r.path.size()), c.p - r.forced);
    // The reference lists just the variables chosen, while the library's order has p entries with
    // zeros after the last, so the copy is padded to match.
    std::vector<int> order(r.order);
    order.resize(c.p, 0);
    EXPECT_EQ(o.selected, r.selected) << what << c.name;
    EXPECT_EQ(o.order, order) << what << c.name;
    EXPECT_EQ(o.info[VESK_INFO_STATUS], VESK_OK) << what << c.name;
    EXPECT_EQ(o.info[VESK_INFO_STEPS], steps) << what << c.name;
    EXPECT_EQ(o.info[VESK_INFO_FORCED], r.forced) << what << c.name;
    EXPECT_EQ(o.info[VESK_INFO_ADDED], r.added) << what << c.name;
    EXPECT_EQ(o.info[VESK_INFO_BASELINE], r.baseline) << what << c.name;
    EXPECT_EQ(o.info[VESK_INFO_REJECTED], r.rejected) << what << c.name;
    EXPECT_EQ(o.info[VESK_INFO_SHORT], r.short_run) << what << c.name;
    EXPECT_EQ(o.info[VESK_INFO_AUTO_SIZE], r.auto_size) << what << c.name;
    EXPECT_EQ(o.info[VESK_INFO_INDEX_TIES], r.index_ties) << what << c.name;
    // A last step past p variables stays in the slot after the records.
    const bool past = static_cast<int>(r.path.size()) > steps;
    EXPECT_EQ(o.info[VESK_INFO_PAST], past) << what << c.name;
    // The extra slot has index steps, at most p, which the p + 1 entries of RunOut still hold.
    if (past) {
        EXPECT_EQ(o.path[steps], r.path[steps]) << what << c.name;
        EXPECT_TRUE(same_bits(o.errors[steps], r.errors[steps])) << what << c.name;
    }
    // Errors must agree bit for bit. Deviances may both be NaN with different bits, so they get
    // the looser comparison.
    for (int j = 0; j < steps; ++j) {
        EXPECT_TRUE(same_bits(o.errors[j], r.errors[j])) << what << c.name << " slot " << j;
        EXPECT_TRUE(same_value_or_both_nan(o.deviances[j], r.deviances[j]))
            << what << c.name << " slot " << j << ": " << o.deviances[j] << " vs "
            << r.deviances[j];
        EXPECT_EQ(o.path[j], r.path[j]) << what << c.name << " slot " << j;
    }
}

using IsaWrap = void(int*);

// Every vector level this processor has, the highest first; the level in
// use is the highest again when the object goes.
struct Levels {
    // Held by reference and used in the destructor, so the library has to outlive this object.
    HostLibrary& lib;
    std::vector<int> have;
    explicit Levels(HostLibrary& l) : lib(l)
    {
        // The call writes back the level it set, and a level counts as present only if that equals
        // the one asked for. If the highest is 1, asking for 2 does not return 2, and have becomes
        // 1, 0.
        for (int asked = 2; asked >= 0; --asked) {
            int level = asked;
            lib.get<IsaWrap>("veskisawrap")(&level);
            if (level == asked)
                have.push_back(level);
        }
        if (have.size() < 3)
            std::printf("vector levels above %d are not on this processor: not run\n",
                        have.front());
    }
    // Takes the level by value, so the library's write-back lands in the copy and not in the
    // caller's list. The result is not checked; callers pass entries of have.
    void use(int level)
    {
        lib.get<IsaWrap>("veskisawrap")(&level);
    }
    // Asks for 2 even on a processor with less, where the library settles on what it has.
    ~Levels() { use(2); }
};

void check_random_cases(HostLibrary& lib, int level);

// At every vector level: the same bits.
TEST(Run, LibraryAndDrivenRunsMatchThePlainRunOnRandomCases)
{
    HostLibrary lib;
    // Declared after lib and so destroyed before it, while the entry point its destructor calls is
    // still loaded.
    Levels levels(lib);
    for (const int level : levels.have) {
        levels.use(level);
        check_random_cases(lib, level);
        // One failing level is enough; the remaining ones would mostly repeat the same messages.
        if (HasFailure())
            return;
    }
}

void check_random_cases(HostLibrary& lib, int level)
{
    for (unsigned seed = 1; seed <= 400; ++seed) {
        const Case c = random_case(seed);
        // The table option is not passed to the reference, so a run that builds a table must give
        // the same result as one that does not.
        const vesk_ref::Run r = vesk_ref::run(
            c.model, c.priors, c.forced, c.excluded, c.options[VESK_OPT_CRITERION] != 0,
            c.options[VESK_OPT_TIES] != 0, c.options[VESK_OPT_LOO] != 0, c.options[VESK_OPT_STEPS]);
        const RunOut own = library_run(lib, c);
        expect_matches_reference(own, r, c, "library run, level " + std::to_string(level) + ": ");
        // The driven run is the library's run bit for bit, however the
        // columns are split.
        std::mt19937 rng(seed);
        // Each inner column boundary becomes a cut with a chance of one in three, repeatable
        // because the generator is seeded with the case's number.
        std::vector<int> cuts;
        for (int j = 1; j < c.p; ++j)
            if (rng() % 3 == 0)
                cuts.push_back(j);
        // First all columns in one block, then the random split.
        for (const auto& split : {std::vector<int>{}, cuts}) {
            const RunOut d = driven_run(lib, c, split);
            EXPECT_EQ(d.selected, own.selected) << c.name;
            EXPECT_EQ(d.order, own.order) << c.name;
            // Whole arrays are compared, so the slots after the last step have to agree too, not
            // just the recorded ones.
            EXPECT_EQ(d.path, own.path) << c.name;
            EXPECT_TRUE(same_bits(d.errors, own.errors)) << c.name;
            EXPECT_TRUE(same_bits(d.deviances, own.deviances)) << c.name;
            // The table flag is left out of this list because the library's own run may build a
            // table, whereas a driven run is expected to report none.
            for (int j : {VESK_INFO_STATUS, VESK_INFO_FORCED, VESK_INFO_ADDED, VESK_INFO_STEPS,
                          VESK_INFO_BASELINE, VESK_INFO_REJECTED, VESK_INFO_SHORT,
                          VESK_INFO_AUTO_SIZE, VESK_INFO_INDEX_TIES})
                EXPECT_EQ(d.info[j], own.info[j]) << c.name << " info " << j;
            EXPECT_EQ(d.info[VESK_INFO_TABULATED], 0) << c.name;
        }
        if (::testing::Test::HasFailure())
            return;
    }
}

// With ties by index the run is veskpathwrap's, its records moved to the
// slots after the forced-in variables.
TEST(Run, TiesByIndexIsThePathEntryPoint)
{
    HostLibrary lib;
    for (unsigned seed = 500; seed < 600; ++seed) {
        Case c = random_case(seed);
        c.options[VESK_OPT_TIES] = 0;
        const RunOut own = library_run(lib, c);
        const int F = own.info[VESK_INFO_FORCED];
        // This entry point takes the step count signed: a fixed count as it is, otherwise minus
        // the longest length allowed. With p = 6 and no fixed count it is -7, and G = 7 slots are
        // provided.
        const int steps = c.options[VESK_OPT_STEPS] > 0 ? c.options[VESK_OPT_STEPS] : -(c.p + 1);
        const int G = steps < 0 ? -steps : steps;
        std::vector<int> selected(c.p), path(G);
        std::vector<double> errors(G), deviances(G);
        const int pooled = c.options[VESK_OPT_MODEL] == 0;
        lib.get<PathWrap>("veskpathwrap")(
            &c.n, &c.p, &c.K, c.x.data(), c.y.data(), c.model.means.data(), c.model.vars.data(),
            c.model.counts.data(), c.priors.data(), c.forced.data(), c.excluded.data(),
            selected.data(), &pooled, &c.options[VESK_OPT_CRITERION],
            &c.options[VESK_OPT_TABULATE], &c.options[VESK_OPT_LOO], &steps, errors.data(),
            deviances.data(), path.data());
        EXPECT_EQ(selected, own.selected) << c.name;
        // The path counts the forced variables as its first F slots; the run's records start after
        // them. With F = 2 and G = 7, slots 2 to 6 here meet slots 0 to 4 there. Unused slots are
        // compared as well: these arrays start at 0 and those of RunOut at -7, so both entry
        // points have to write them.
        for (int j = 0; j + F < G; ++j) {
            EXPECT_TRUE(same_bits(errors[F + j], own.errors[j])) << c.name << " step " << j;
            EXPECT_TRUE(same_bits(deviances[F + j], own.deviances[j])) << c.name << " step " << j;
            EXPECT_EQ(path[F + j], own.path[j]) << c.name << " step " << j;
        }
    }
}

// Pure noise scored with leave-one-out: after three steps every candidate
// misclassifies all twelve samples, so a run of four ends short.
TEST(Run, AFixedRunThatEndsShortSaysSo)
{
    HostLibrary lib;
    Case c;
    c.n = 12;
    c.p = 4;
    c.K = 2;
    // Each source line is one variable over the twelve samples, since x is stored by column.
    c.x = {-0.1, -0.7, 1.2,  -0.8, -0.8, 1.3,  -1.8, -0.4, 0.6,  0.5,  -0.1, -0.1,
           1.0,  0.8,  0.1,  -1.2, 0.4,  -0.1, -2.1, -0.8, 1.0,  0.9,  -0.1, 0.8,
           -0.1, -1.5, 1.1,  1.5,  -0.6, -0.2, 0.0,  2.2,  -1.1, 1.6,  0.3,  -2.0,
           1.2,  -0.4, 1.0,  -0.5, -0.1, -1.1, 0.9,  -0.1, 0.1,  -1.8, 1.8,  -0.3};
    c.y = {1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2};
    c.model = vesk_ref::fitted(c.n, c.p, c.K, c.x, c.y, true);
    c.priors = {0.5, 0.5};
    c.forced.assign(c.p, 0);
    c.excluded.assign(c.p, 0);
    c.options[VESK_OPT_LOO] = 1;
    c.options[VESK_OPT_STEPS] = 4;
    const RunOut o = library_run(lib, c);
    // The literal arguments repeat the options above: criterion and ties at their default 0,
    // leave-one-out on, four steps.
    expect_matches_reference(o, vesk_ref::run(c.model, c.priors, c.forced, c.excluded, false,
                                              false, true, 4),
                             c, "");
    EXPECT_EQ(o.info[VESK_INFO_SHORT], 1);
    EXPECT_EQ(o.info[VESK_INFO_ADDED], 3);
    // The failed fourth step still leaves a record: no variable, and an error equal to all twelve
    // samples.
    EXPECT_EQ(o.path[3], 0);
    EXPECT_EQ(o.errors[3], 12.0);
}

TEST(Run, TableOnlyWhereAskedOrWhereTheAutomaticRuleTakesIt)
{
    HostLibrary lib;
    Case c = random_case(3);
    // In these rows tabulate 1 builds the table, 0 does not, and 2 leaves it to the automatic
    // rule. That rule builds it for criterion 1 with a budget of 1e9 but not with 10, and for
    // model 1 with leave-one-out but not without it.
    struct Row {
        int criterion, model, loo, tabulate;
        double budget;
        int built;
    } rows[] = {
        {0, 0, 0, 1, 1e9, 1}, {0, 0, 0, 0, 1e9, 0},  {0, 0, 0, 2, 1e9, 0},
        {1, 0, 0, 2, 1e9, 1}, {1, 0, 0, 2, 10.0, 0}, {0, 1, 1, 2, 1e9, 1},
        {0, 1, 0, 2, 1e9, 0},
    };
    for (const Row& row : rows) {
        c.options[VESK_OPT_CRITERION] = row.criterion;
        c.options[VESK_OPT_MODEL] = row.model;
        c.options[VESK_OPT_LOO] = row.loo;
        c.options[VESK_OPT_TABULATE] = row.tabulate;
        // Fitted again for each row, because the shape of the variances follows the model.
        c.model = vesk_ref::fitted(c.n, c.p, c.K, c.x, c.y, row.model == 0);
        const int zero = 0;
        RunOut o(c.p);
        // Called directly because library_run fixes the budget.
        lib.get<RunWrap>("veskrunwrap")(&c.n, &c.p, &c.K, c.x.data(), c.y.data(),
                                        c.model.means.data(), c.model.vars.data(),
                                        c.model.counts.data(), c.priors.data(), c.forced.data(),
                                        c.excluded.data(), c.options, &row.budget, &zero,
                                        o.selected.data(), o.order.data(), o.errors.data(),
                                        o.deviances.data(), o.path.data(), o.info.data());
        EXPECT_EQ(o.info[VESK_INFO_TABULATED], row.built)
            << "criterion " << row.criterion << " model " << row.model << " loo " << row.loo
            << " tabulate " << row.tabulate << " budget " << row.budget;
    }
}

TEST(Run, StopEndsTheRunBeforeItsNextStep)
{
    HostLibrary lib;
    Case c = random_case(11);
    const int stop = 1;
    const RunOut o = library_run(lib, c, &stop);
    // The flag is already set at the call, so no step may be taken. The zeros below replace the -7
    // fill, which shows that a stopped run still initialises its selection and order.
    EXPECT_EQ(o.info[VESK_INFO_STATUS], VESK_E_STOPPED);
    EXPECT_EQ(o.info[VESK_INFO_STEPS], 0);
    EXPECT_EQ(o.selected, std::vector<int>(c.p, 0));
    EXPECT_EQ(o.order, std::vector<int>(c.p, 0));
}

// A flag set by another thread while a long run goes on ends it early.
TEST(Run, StopSetByAnotherThreadEndsALongRun)
{
    HostLibrary lib;
    Case c;
    c.n = 200;
    // Sized so that the run outlasts the setter's delay; if it finished first, the status would
    // not be the stopped one and the test would fail.
    c.p = 3000;
    c.K = 3;
    std::mt19937 rng(5);
    std::normal_distribution<double> gauss(0.0, 1.0);
    c.y.resize(c.n);
    for (int i = 0; i < c.n; ++i)
        c.y[i] = i % 3 + 1;
    c.x.resize(static_cast<size_t>(c.n) * c.p);
    for (double& v : c.x)
        v = gauss(rng);
    c.model = vesk_ref::fitted(c.n, c.p, c.K, c.x, c.y, true);
    c.priors.assign(3, 1.0 / 3);
    c.forced.assign(c.p, 0);
    c.excluded.assign(c.p, 0);
    c.options[VESK_OPT_STEPS] = 2000;  // far more steps than the flag lets it take
    std::atomic<int> flag{0};
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        flag.store(1);
    });
    const RunOut o = library_run(lib, c, reinterpret_cast<const int*>(&flag));
    // The setter refers to flag on this stack frame, and destroying a thread that was not joined
    // ends the program.
    setter.join();
    EXPECT_EQ(o.info[VESK_INFO_STATUS], VESK_E_STOPPED);
    EXPECT_LT(o.info[VESK_INFO_STEPS], 2000);
}

TEST(Run, ADrivenRunRefusesAStateItDidNotWrite)
{
    HostLibrary lib;
    const Case c = random_case(2);
    RunOut o(c.p);
    // All zeros, and never passed through veskbeginwrap.
    std::vector<double> state(VESK_STATE_LEN, 0.0);
    // Starts at -1, so the expected action has to be written by the call.
    std::vector<int> action(2, -1);
    const int zero = 0;
    // With zero blocks there are no summaries to read, so both summary pointers can be null here.
    lib.get<NextWrap>("vesknextwrap")(c.forced.data(), c.excluded.data(), &zero, nullptr, nullptr,
                                      &zero, state.data(), o.selected.data(), o.order.data(),
                                      o.errors.data(), o.deviances.data(), o.path.data(),
                                      o.info.data(), action.data());
    // The refusal comes as an ordinary end of run, so a host loop that waits for this action
    // stops, and the status gives the reason.
    EXPECT_EQ(action[0], VESK_ACT_DONE);
    EXPECT_EQ(o.info[VESK_INFO_STATUS], VESK_E_STATE);
}

}  // namespace
