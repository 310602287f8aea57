// The row-major entry points (dldarowswrap, dqdarowswrap, preddldarowswrap,
// preddqdarowswrap): bit for bit the column-major entry points on the same
// matrix stored column by column, and the plain reference, at every vector
// level the machine has, over shapes that reach each chunking and blocking
// case of the kernels.
#include "vesk_c.h"

#include "reference/plain.h"
#include "support/vesk_test.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

using vesk_test::same_bits;

// The levels to run: 0 (baseline) up to the highest the processor has.
std::vector<int> levels()
{
    int have = 99;
    veskisawrap(&have);
    std::vector<int> all;
    for (int l = 0; l <= have; ++l)
        all.push_back(l);
    return all;
}

// Restores the highest level when a test ends, whatever it asked for.
struct LevelGuard {
    ~LevelGuard()
    {
        int top = 99;
        veskisawrap(&top);
    }
};

void use_level(int level)
{
    int l = level;
    veskisawrap(&l);
    ASSERT_EQ(l, level);
}

// Column-major r x c to row-major.
std::vector<double> to_rows(const std::vector<double>& x, int r, int c)
{
    std::vector<double> t(x.size());
    for (int i = 0; i < r; ++i)
        for (int j = 0; j < c; ++j)
            t[static_cast<size_t>(i) * c + j] = x[i + static_cast<size_t>(j) * r];
    return t;
}

// ------------------------------------------------------------------ fitting
struct FitCase {
    const char* what;
    int n, p, K;
    bool special;  // NaN, infinities and -0.0 among the values
};

struct Fitted {
    std::vector<double> means, vars;
    std::vector<int> counts;
};

using FitFn = void(const int*, const int*, const int*, const double*, const int*, double*,
                   double*, int*);

// Outputs start as garbage: every element must be overwritten.
Fitted fit(FitFn* f, int n, int p, int K, bool quad, const std::vector<double>& x,
           const std::vector<int>& y)
{
    Fitted r{std::vector<double>(static_cast<size_t>(K) * p, -7.25),
             std::vector<double>(quad ? static_cast<size_t>(K) * p : p, NaN),
             std::vector<int>(K, 99)};
    f(&n, &p, &K, x.data(), y.data(), r.means.data(), r.vars.data(), r.counts.data());
    return r;
}

// The same values bit for bit, or both NaN: of two NaN operands an addition
// passes on the one the compiler puts first, which the source does not pin
// down (the fit tests hold NaN-ness only, as for the column-major fit).
bool same_values(const std::vector<double>& a, const std::vector<double>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!vesk_test::same_value_or_both_nan(a[i], b[i]))
            return false;
    return true;
}

void expect_same(const Fitted& a, const Fitted& b, const std::string& what)
{
    EXPECT_TRUE(same_values(a.means, b.means)) << what << ": means";
    EXPECT_TRUE(same_values(a.vars, b.vars)) << what << ": variances";
    EXPECT_EQ(a.counts, b.counts) << what << ": counts";
}

}  // namespace

TEST(RowMajorFit, EqualsColumnMajorAndReferenceAtEveryLevel)
{
    LevelGuard guard;
    // Shapes by the chunk they take: whole rows in one chunk; chunks that
    // stay in the cache (n small, p large); 64-wide chunks; whole rows of
    // long columns; more classes than the accumulators hold (plain loop);
    // and the degenerate ones.
    const std::vector<FitCase> cases = {
        {"one chunk", 50, 37, 3, false},
        {"cache-resident chunks with a tail", 200, 1000, 3, false},
        {"64-wide chunks", 3000, 300, 4, false},
        {"whole rows, long columns", 5000, 70, 2, false},
        {"many classes, plain loop", 900, 13, 300, false},
        {"fewer variables than lanes", 40, 3, 2, false},
        {"one lane over", 40, 9, 5, false},
        {"special values", 64, 21, 3, true},
        {"special values, many classes", 700, 11, 290, true},
        {"no variables", 5, 0, 2, false},
        {"n equals K", 4, 10, 4, false},
        {"no samples", 0, 6, 2, false},
        {"no samples, no classes", 0, 3, 0, false},
        {"one class", 30, 17, 1, false},
    };
    std::mt19937 g(4242);
    std::normal_distribution<double> nd;
    for (const FitCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<double> x(static_cast<size_t>(c.n) * c.p);
        std::vector<int> y(c.n);
        for (int i = 0; i < c.n; ++i)
            y[i] = c.K > 0 ? 1 + (i < c.K ? i : static_cast<int>(g() % c.K)) : 1;
        if (c.n > 10 && c.K > 2)
            for (int i = 0; i < c.n; ++i)  // class 2 empty, class 3 of one sample
                if (y[i] == 2 || (y[i] == 3 && i != 2))
                    y[i] = 1;
        for (size_t q = 0; q < x.size(); ++q)
            x[q] = 3 * nd(g) + (q % 7);
        if (c.special)
            for (size_t q = 0; q < x.size(); q += 37)
                x[q] = q % 3 == 0 ? NaN : q % 3 == 1 ? -Inf : -0.0;
        const std::vector<double> xr = to_rows(x, c.n, c.p);
        for (bool quad : {false, true}) {
            SCOPED_TRACE(quad ? "dqda" : "dlda");
            Fitted ref;
            if (quad)
                vesk_ref::fit_dqda(c.n, c.p, c.K, x, y, ref.means, ref.vars, ref.counts);
            else
                vesk_ref::fit_dlda(c.n, c.p, c.K, x, y, ref.means, ref.vars, ref.counts);
            for (int level : levels()) {
                use_level(level);
                const std::string at = "level " + std::to_string(level);
                expect_same(fit(quad ? dqdarowswrap : dldarowswrap, c.n, c.p, c.K, quad, xr, y),
                            ref, at + ", rows against the reference");
                expect_same(fit(quad ? dqdawrap : dldawrap, c.n, c.p, c.K, quad, x, y), ref,
                            at + ", columns against the reference");
            }
        }
    }
}

// --------------------------------------------------------------- prediction
namespace {

using PredFn = void(const int*, const int*, const double*, const double*, const int*,
                    const double*, const int*, const double*, double*);

struct PredCase {
    const char* what;
    int m, p, K;
};

std::vector<double> predict(PredFn* f, int p, int K, const std::vector<double>& means,
                            const std::vector<double>& vars, const std::vector<double>& priors,
                            int m, const std::vector<double>& x)
{
    // One sentinel past the end must survive.
    std::vector<double> post(static_cast<size_t>(m) * K + 1, -3.5);
    const std::vector<int> counts(K, 0);
    f(&p, &K, means.data(), vars.data(), counts.data(), priors.data(), &m, x.data(), post.data());
    EXPECT_EQ(post.back(), -3.5) << "written past the posteriors";
    post.pop_back();
    return post;
}

}  // namespace

TEST(RowMajorPredict, EqualsColumnMajorAndReferenceAtEveryLevel)
{
    LevelGuard guard;
    // Samples around the blocks (256 row-major, 512 column-major) and the
    // lanes; variables around the tiles, and past one chunk of log
    // variances (K * p > 4096); more classes than that buffer holds.
    const std::vector<PredCase> cases = {
        {"one sample", 1, 5, 3},
        {"a few samples and variables", 7, 9, 2},
        {"one block less one", 255, 17, 3},
        {"one block", 256, 8, 4},
        {"one block and one", 257, 40, 3},
        {"two column blocks and one", 1025, 3, 2},
        {"several blocks, many variables", 600, 130, 5},
        {"two chunks of log variances", 70, 700, 7},
        {"more classes than the log buffer", 3, 2, 4100},
        {"no variables", 300, 0, 3},
        {"one class", 20, 6, 1},
        {"no samples", 0, 4, 3},
        {"no classes", 5, 4, 0},
    };
    std::mt19937 g(777);
    std::uniform_real_distribution<double> u(-3, 3), s(0.2, 4), pr(0.05, 1);
    for (const PredCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<double> means(static_cast<size_t>(c.K) * c.p), vars(means.size());
        std::vector<double> priors(c.K), x(static_cast<size_t>(c.m) * c.p);
        for (double& v : means) v = u(g);
        for (double& v : vars) v = s(g);
        for (double& v : priors) v = pr(g);
        for (double& v : x) v = 2 * u(g);
        if (c.m > 3 && c.p > 2 && c.K > 2) {
            x[1] = NaN;                                   // one row of NaN
            x[2 + static_cast<size_t>(c.m)] = 40;         // scores near -1000 and below
            priors[1] = 0;                                // posterior 0 for class 2
        }
        const std::vector<double> xr = to_rows(x, c.m, c.p);
        for (bool quad : {false, true}) {
            SCOPED_TRACE(quad ? "dqda" : "dlda");
            std::vector<double> ref;
            if (quad)
                vesk_ref::predict_dqda(c.p, c.K, means, vars, priors, c.m, x, ref);
            else
                vesk_ref::predict_dlda(c.p, c.K, means, vars, priors, c.m, x, ref);
            for (int level : levels()) {
                use_level(level);
                const std::string at = "level " + std::to_string(level);
                const std::vector<double> rows =
                    predict(quad ? preddqdarowswrap : preddldarowswrap, c.p, c.K, means, vars,
                            priors, c.m, xr);
                const std::vector<double> cols =
                    predict(quad ? preddqdawrap : preddldawrap, c.p, c.K, means, vars, priors,
                            c.m, x);
                EXPECT_TRUE(same_bits(rows, ref)) << at << ": rows against the reference, first "
                                                  << vesk_test::first_bit_difference(rows, ref.data());
                EXPECT_TRUE(same_bits(cols, ref)) << at << ": columns against the reference, first "
                                                  << vesk_test::first_bit_difference(cols, ref.data());
            }
        }
    }
}

// A zero variance makes every row NaN, a negative dimension acts as zero;
// the row-major entry points follow, and touch nothing when m or K is 0.
TEST(RowMajorPredict, DegenerateInputs)
{
    const int p = 3, K = 2, m = 4;
    const std::vector<double> means = {0, 1, 0, 1, 0, 1}, priors = {0.5, 0.5};
    std::vector<double> vars = {1, 0, 1};
    const std::vector<double> x = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 1.1, 1.2};
    const std::vector<double> post = predict(preddldarowswrap, p, K, means, vars, priors, m, x);
    for (double v : post)
        EXPECT_TRUE(std::isnan(v));
    const int neg = -3;
    std::vector<double> untouched(8, 2.5);
    const std::vector<int> counts(K, 0);
    preddldarowswrap(&p, &K, means.data(), vars.data(), counts.data(), priors.data(), &neg,
                     x.data(), untouched.data());
    preddqdarowswrap(&p, &neg, means.data(), vars.data(), counts.data(), priors.data(), &m,
                     x.data(), untouched.data());
    for (double v : untouched)
        EXPECT_EQ(v, 2.5);
    // p < 0 acts as p = 0: the posteriors are the normalised priors.
    const std::vector<double> flat = predict(preddldarowswrap, neg, K, means, vars, priors, m, x);
    for (double v : flat)
        EXPECT_EQ(v, 0.5);
}
