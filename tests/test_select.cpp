// Forward selection: vesk, vesk_path and their entry points veskwrap and
// veskpathwrap, against hand-worked cases and the plain reference.
#include "vesk.h"
#include "vesk_c.h"

#include "host_library.h"
#include "limited_new.h"
#include "reference/plain.h"
#include "support/vesk_test.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <random>
#include <string>
#include <vector>

namespace {

using Wrap = void(const int*, const int*, const int*, const double*, const int*, const double*,
                  const double*, const int*, const double*, const int*, const int*, int*,
                  const int*, const int*, const int*, const int*, const int*, double*, double*);
using PathWrap = void(const int*, const int*, const int*, const double*, const int*,
                      const double*, const double*, const int*, const double*, const int*,
                      const int*, int*, const int*, const int*, const int*, const int*,
                      const int*, double*, double*, int*);

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

using vesk_test::same_bits;

struct Result {
    std::vector<int> flags;
    std::vector<double> err, dev;
    std::vector<int> path;
};

std::string show(const Result& r)
{
    std::string s = "flags";
    for (int f : r.flags) s += " " + std::to_string(f);
    s += " | err";
    for (double e : r.err) s += " " + std::to_string(e);
    s += " | dev";
    for (double e : r.dev) s += " " + std::to_string(e);
    s += " | path";
    for (int e : r.path) s += " " + std::to_string(e);
    return s;
}

void expect_same(const Result& a, const Result& b, const std::string& what)
{
    EXPECT_TRUE(same_bits(a.flags, b.flags) && same_bits(a.err, b.err) &&
                same_bits(a.dev, b.dev) && same_bits(a.path, b.path))
        << what << "\n  " << show(a) << "\n  " << show(b);
}

// One selection problem: a fitted model plus the run's options.
struct Problem {
    vesk_ref::Model m;
    std::vector<double> priors;
    std::vector<int> forced, excluded;
    bool deviance = false, loo = false;
    int c = 0;
};

Problem problem(int n, int p, int K, std::vector<double> x, std::vector<int> y, bool pooled = true)
{
    Problem pr;
    pr.m = vesk_ref::fitted(n, p, K, x, y, pooled);
    pr.priors.assign(K, 1.0 / K);
    pr.forced.assign(p, 0);
    pr.excluded.assign(p, 0);
    return pr;
}

// Runs vesk_path and vesk through the typed layer (record length G) and
// checks that vesk gives vesk_path's flags and records.
Result run_typed(Problem& pr, bool tabulate, int G)
{
    vesk_ref::Model& m = pr.m;
    vesk_test::SelectionOut out(m.p, G, 7, 99);
    vesk_test::run_vesk_path({m.n, m.p, m.K, m.pooled, m.x.data(), m.y.data(), m.means.data(),
                              m.vars.data(), m.counts.data(), pr.priors.data(), pr.forced.data(),
                              pr.excluded.data()},
                             pr.deviance, tabulate, pr.loo, pr.c, out);
    Result r{out.selected, out.errors, out.deviances, out.path};
    TMatrix<double> x(m.x.data(), m.n, m.p);
    TVector<int> y(m.y.data(), m.n);
    TMatrix<double> means(m.means.data(), m.K, m.p);
    TMatrix<double> vars(m.vars.data(), m.pooled ? 1 : m.K, m.p);
    TVector<int> counts(m.counts.data(), m.K);
    TVector<double> priors(pr.priors.data(), m.K);
    TVector<int> forced(pr.forced.data(), m.p), excluded(pr.excluded.data(), m.p);
    Result plain{std::vector<int>(m.p, 7), std::vector<double>(G, 99.0),
                 std::vector<double>(G, 99.0), r.path};
    {
        TVector<int> sel(plain.flags.data(), m.p);
        TVector<double> err(plain.err.data(), G), dev(plain.dev.data(), G);
        vesk(x, y, means, vars, counts, priors, sel, forced, excluded, pr.deviance, tabulate,
             pr.loo, pr.c, err, dev);
    }
    expect_same(plain, r, "vesk against vesk_path");
    return r;
}

// Runs veskpathwrap and veskwrap as a host does; `yes` is the value passed
// for a set option (any non-zero value counts as set).
Result run_host(Problem& pr, bool tabulate, int yes = 1)
{
    static HostLibrary lib;
    static auto wrap = lib.get<Wrap>("veskwrap");
    static auto pathwrap = lib.get<PathWrap>("veskpathwrap");
    vesk_ref::Model& m = pr.m;
    const int G = vesk_ref::record_length(pr.c);
    const int pooled = m.pooled ? yes : 0, dev = pr.deviance ? yes : 0, tab = tabulate ? yes : 0,
              loo = pr.loo ? yes : 0;
    const std::vector<int> forced0 = pr.forced, excluded0 = pr.excluded;
    Result r{std::vector<int>(m.p, 7), std::vector<double>(G, 99.0), std::vector<double>(G, 99.0),
             std::vector<int>(G, 99)};
    pathwrap(&m.n, &m.p, &m.K, m.x.data(), m.y.data(), m.means.data(), m.vars.data(),
             m.counts.data(), pr.priors.data(), pr.forced.data(), pr.excluded.data(),
             r.flags.data(), &pooled, &dev, &tab, &loo, &pr.c, r.err.data(), r.dev.data(),
             r.path.data());
    Result plain{std::vector<int>(m.p, 7), std::vector<double>(G, 99.0),
                 std::vector<double>(G, 99.0), r.path};
    wrap(&m.n, &m.p, &m.K, m.x.data(), m.y.data(), m.means.data(), m.vars.data(),
         m.counts.data(), pr.priors.data(), pr.forced.data(), pr.excluded.data(),
         plain.flags.data(), &pooled, &dev, &tab, &loo, &pr.c, plain.err.data(),
         plain.dev.data());
    expect_same(plain, r, "veskwrap against veskpathwrap");
    EXPECT_EQ(pr.forced, forced0);
    EXPECT_EQ(pr.excluded, excluded0);
    return r;
}

vesk_ref::Selection run_reference(const Problem& pr)
{
    return vesk_ref::select(pr.m, pr.priors, pr.forced, pr.excluded, pr.deviance, pr.loo, pr.c);
}

Result from_ref(const vesk_ref::Selection& s) { return {s.selected, s.errors, s.deviances, s.path}; }

// Typed (both table settings), host (both table settings) and reference
// runs of one problem; all must agree bit for bit. Returns the typed result.
Result run_all(Problem& pr, const std::string& what)
{
    const int G = vesk_ref::record_length(pr.c);
    const Result ref = from_ref(run_reference(pr));
    const Result a = run_typed(pr, false, G);
    expect_same(a, ref, what + ": typed, no table, against the reference");
    expect_same(run_typed(pr, true, G), a, what + ": typed, table");
    expect_same(run_host(pr, false), a, what + ": host, no table");
    expect_same(run_host(pr, true), a, what + ": host, table");
    return a;
}

// The worked example: labels (1, 1, 2, 2), variables (1, 3, 2, 6) and
// (0, 1, 5, 6).
Problem worked() { return problem(4, 2, 2, {1, 3, 2, 6, 0, 1, 5, 6}, {1, 1, 2, 2}); }

}  // namespace

TEST(Select, WorkedExample)
{
    Problem pr = worked();
    ASSERT_EQ(pr.m.means, (std::vector<double>{2, 4, 0.5, 5.5}));
    ASSERT_EQ(pr.m.vars, (std::vector<double>{5, 0.5}));
    pr.c = -2;
    Result r = run_all(pr, "c = -2");
    EXPECT_EQ(r.flags, (std::vector<int>{0, 1}));
    EXPECT_EQ(r.err, (std::vector<double>{0, 0}));
    EXPECT_EQ(r.dev, (std::vector<double>{0, 0}));
    EXPECT_EQ(r.path, (std::vector<int>{2, 1}));
    pr.c = 2;
    r = run_all(pr, "c = 2");
    EXPECT_EQ(r.flags, (std::vector<int>{1, 1}));
    EXPECT_EQ(r.err, (std::vector<double>{0, 0}));
    EXPECT_EQ(r.dev, (std::vector<double>{0, 0}));
    EXPECT_EQ(r.path, (std::vector<int>{2, 1}));
}

namespace {

struct EdgeCase {
    const char* name;
    int data;  // index into edge_data()
    std::vector<double> priors;  // empty: equal priors
    std::vector<int> forced, excluded;  // empty: none
    bool deviance;
    int c;
    std::vector<int> flags;
    std::vector<double> err;
    std::vector<double> dev;  // empty: all zero; compared bit for bit
    std::vector<int> path;
    bool loo = false;
};

Problem edge_data(int which)
{
    switch (which) {
    case 0: return worked();
    case 1:  // variable 2 repeated as variable 3
        return problem(4, 3, 2, {1, 3, 2, 6, 0, 1, 5, 6, 0, 1, 5, 6}, {1, 1, 2, 2});
    case 2:  // one variable; sample 2 (value 3) scores the same for both classes
        return problem(4, 1, 2, {1, 3, 2, 6}, {1, 1, 2, 2});
    case 3:  // the same with the classes swapped: the tie now misclassifies
        return problem(4, 1, 2, {1, 3, 2, 6}, {2, 2, 1, 1});
    case 4:  // one sample of class 1 and three of class 2
        return problem(4, 1, 2, {0, 0, 10, 10}, {1, 2, 2, 2});
    case 5:  // automatic selection of two variables, errors 2 then 1
        return problem(6, 3, 2, {4, 2, 3, 4, 0, 0, 1, 3, 2, 2, 1, 4, 4, 0, 4, 2, 4, 3},
                       {1, 1, 1, 2, 2, 2});
    case 6:  // the second variable raises the error count from 2 to 3
        return problem(6, 2, 2, {3, 3, 0, 2, 1, 2, 4, 2, 2, 4, 2, 3}, {1, 1, 1, 2, 2, 2});
    case 7:  // variable 1 alone: 1 error; both variables: 1 error
        return problem(6, 2, 2, {4, 4, 0, 2, 2, 1, 3, 1, 3, 0, 2, 0}, {1, 1, 1, 2, 2, 2});
    case 8:  // deviance: the second step lowers the deviance, not the errors
        return problem(6, 2, 2, {2, 2, 3, 4, 4, 1, 1, 1, 0, 3, 1, 3}, {1, 1, 1, 2, 2, 2});
    case 9:  // no variables
        return problem(4, 0, 2, {}, {1, 1, 2, 2});
    case 10:  // per class: class 2 holds sample 1 alone, sample 4 is NaN
        return problem(5, 1, 2, {0.5, 1, 2, kNaN, 4}, {2, 1, 1, 1, 1}, false);
    }
    return worked();
}

const EdgeCase kEdgeCases[] = {
    {"c = 0 records nothing", 0, {}, {}, {}, false, 0, {0, 1}, {0}, {}, {0}},
    {"tied variables: the lower index", 1, {}, {}, {}, false, -3, {0, 1, 0}, {0, 0, 0}, {},
     {2, 1, 0}},
    {"a tied sample goes to class 1, its own", 2, {}, {}, {}, false, 1, {1}, {1}, {}, {1}},
    {"a tied sample goes to class 1, not its own", 3, {}, {}, {}, false, 1, {1}, {2}, {},
     {1}},
    {"tied priors: baseline class 1, reference 3", 4, {0.5, 0.5}, {}, {}, false, -1, {1}, {1},
     {}, {1}},
    {"larger prior 2: reference 1, no gain", 4, {0.4, 0.6}, {}, {}, false, -1, {0}, {1}, {},
     {1}},
    {"c < 0 records |c| slots only", 5, {}, {}, {}, false, -1, {1, 0, 1}, {2}, {}, {1}},
    {"the same run recording every slot", 5, {}, {}, {}, false, -3, {1, 0, 1}, {2, 1, 1}, {},
     {1, 3, 2}},
    {"c > 0 adds although the errors rise", 6, {}, {}, {}, false, 2, {1, 1}, {2, 3}, {},
     {2, 1}},
    {"forced-in variable 1 alone has 1 error", 7, {}, {}, {0, 1}, false, 1, {1, 0}, {1}, {},
     {1}},
    {"forced-in slot stays 0; 1 error beats the prior-only 3", 7, {}, {1, 0}, {}, false, -2,
     {1, 1}, {0, 1}, {}, {0, 2}},
    {"excluded variable", 0, {}, {}, {0, 1}, false, -2, {1, 0}, {1, 4}, {}, {1, 0}},
    {"forced in and excluded: absorbed, counted, flag 0", 0, {}, {0, 1}, {0, 1}, false, -3,
     {1, 0}, {0, 0, 4}, {}, {0, 1, 0}},
    {"all excluded, error criterion: n errors", 0, {}, {}, {1, 1}, false, -1, {0, 0}, {4}, {},
     {0}},
    {"zero prior: class 1 never predicted", 0, {0, 1}, {}, {}, false, -1, {0, 0}, {2}, {},
     {1}},
    {"zero prior: infinite deviance", 0, {0, 1}, {}, {}, true, -1, {0, 0}, {2}, {kInf}, {1}},
    {"fixed: no variable left ends the run", 0, {}, {}, {1, 0}, false, 2, {0, 1}, {0, 4}, {},
     {2, 0}},
    {"fixed: c <= F ends without absorbing", 0, {}, {1, 0}, {}, false, 1, {1, 0}, {0}, {}, {0}},
    {"deviance, no first candidate: prior-only count, 0", 0, {}, {1, 1}, {}, true, -3, {1, 1},
     {0, 0, 2}, {}, {0, 0, 0}},
    {"deviance, fixed, no first candidate", 0, {}, {1, 1}, {}, true, 3, {1, 1}, {0, 0, 2}, {},
     {0, 0, 0}},
    {"deviance, all excluded", 0, {}, {}, {1, 1}, true, -1, {0, 0}, {2}, {}, {0}},
    {"deviance, p = 0", 9, {}, {}, {}, true, -1, {}, {2}, {}, {0}},
    {"deviance: stops although the deviance fell", 8, {}, {}, {}, true, -2, {0, 1}, {1, 1},
     {4.1710942345517887, 3.2532271799578423}, {2, 1}},
    // Leave-one-out: sample 1's term is the default NaN of 0 * inf (its class
    // has one sample), sample 2's the NaN the datum leaves in class 1's mean;
    // the deviance passes on the later term's NaN.
    {"deviance, loo: a NaN term's own NaN, not the sum's", 10, {}, {}, {}, true, 1, {1}, {1},
     {kNaN}, {1}, true},
};

}  // namespace

TEST(Select, EdgeCases)
{
    for (const EdgeCase& e : kEdgeCases) {
        SCOPED_TRACE(e.name);
        Problem pr = edge_data(e.data);
        if (!e.priors.empty())
            pr.priors = e.priors;
        if (!e.forced.empty())
            pr.forced = e.forced;
        if (!e.excluded.empty())
            pr.excluded = e.excluded;
        pr.deviance = e.deviance;
        pr.loo = e.loo;
        pr.c = e.c;
        const Result r = run_all(pr, e.name);
        EXPECT_EQ(r.flags, e.flags);
        EXPECT_EQ(r.err, e.err);
        EXPECT_TRUE(same_bits(r.dev, e.dev.empty() ? std::vector<double>(e.err.size(), 0.0) : e.dev))
            << show(r);
        EXPECT_EQ(r.path, e.path);
    }
}

// c = INT_MIN: automatic, one record slot (|c| = 2^31 does not fit an int).
TEST(Select, MostNegativeStepCount)
{
    Problem pr = worked();
    pr.c = INT_MIN;
    const Result r = run_all(pr, "INT_MIN");
    EXPECT_EQ(r.flags, (std::vector<int>{0, 1}));
    EXPECT_EQ(r.err, (std::vector<double>{0}));
    EXPECT_EQ(r.path, (std::vector<int>{2}));
}

// Host flag order is forced, excluded, selected; every non-zero option
// value counts as set, and the pooled switch picks the variance layout.
TEST(Select, EntryPointArguments)
{
    Problem pr = worked();
    pr.forced = {1, 0};
    pr.excluded = {0, 1};
    pr.c = -2;
    Result r = run_host(pr, false);
    EXPECT_EQ(r.flags, (std::vector<int>{1, 0}));
    EXPECT_EQ(r.err, (std::vector<double>{0, 4}));
    EXPECT_EQ(r.path, (std::vector<int>{0, 0}));
    pr.forced = {0, 1};
    pr.excluded = {1, 0};
    r = run_host(pr, false);
    EXPECT_EQ(r.flags, (std::vector<int>{0, 1}));

    std::mt19937 g(99);
    std::uniform_int_distribution<int> u(0, 5);
    std::vector<double> x(10 * 4);
    for (double& v : x)
        v = u(g);
    for (bool pooled : {true, false}) {
        Problem q = problem(10, 4, 2, x, {1, 2, 1, 2, 1, 2, 1, 2, 2, 1}, pooled);
        q.deviance = true;
        q.loo = true;
        q.c = -4;
        q.forced = {0, 0, 1, 0};
        const Result want = run_typed(q, true, 4);
        for (int yes : {-1, 2, 1 << 30, INT_MIN}) {
            SCOPED_TRACE(yes);
            expect_same(run_host(q, true, yes), want, "option value");
        }
    }
}

// A run whose table cannot be allocated: the typed layer throws
// std::bad_alloc, the entry points return flags 0 and NaN in slot 1 of both
// records (path 0), and the next run in the process works.
TEST(Select, AllocationFailure)
{
    std::mt19937 g(3);
    std::uniform_int_distribution<int> u(0, 4);
    std::vector<double> x(8 * 4);
    for (double& v : x)
        v = u(g);
    Problem pr = problem(8, 4, 2, x, {1, 1, 1, 1, 2, 2, 2, 2});
    pr.c = -3;
    const Result want = from_ref(run_reference(pr));
    vesk_ref::Model& m = pr.m;
    const size_t table_bytes = sizeof(double) * 8 * 4 * 2;

    for (bool deviance : {false, true}) {
        pr.deviance = deviance;
        {
            TMatrix<double> tx(m.x.data(), m.n, m.p), mu(m.means.data(), m.K, m.p),
                s2(m.vars.data(), 1, m.p);
            TVector<int> ty(m.y.data(), m.n), cnt(m.counts.data(), m.K),
                in(pr.forced.data(), m.p), out(pr.excluded.data(), m.p);
            TVector<double> pri(pr.priors.data(), m.K);
            std::vector<int> flags(m.p);
            std::vector<double> e(3), d(3);
            TVector<int> sel(flags.data(), m.p);
            TVector<double> te(e.data(), 3), td(d.data(), 3);
            LimitAllocations limit(table_bytes - 1);
            EXPECT_THROW(vesk(tx, ty, mu, s2, cnt, pri, sel, in, out, deviance, true, false,
                              pr.c, te, td),
                         std::bad_alloc);
        }
        HostLibrary lib;
        auto pathwrap = lib.get<PathWrap>("veskpathwrap");
        auto wrap = lib.get<Wrap>("veskwrap");
        const int one = 1, zero = 0, dev = deviance ? 1 : 0;
        for (int attempt = 0; attempt < 2; ++attempt) {
            std::vector<int> flags(m.p, 1), path(3, 5);
            std::vector<double> e(3, 7.0), d(3, 7.0);
            const long before = limited_new::refused();
            {
                LimitAllocations limit(table_bytes - 1);
                if (attempt == 0)
                    pathwrap(&m.n, &m.p, &m.K, m.x.data(), m.y.data(), m.means.data(),
                             m.vars.data(), m.counts.data(), pr.priors.data(), pr.forced.data(),
                             pr.excluded.data(), flags.data(), &one, &dev, &one, &zero, &pr.c,
                             e.data(), d.data(), path.data());
                else
                    wrap(&m.n, &m.p, &m.K, m.x.data(), m.y.data(), m.means.data(),
                         m.vars.data(), m.counts.data(), pr.priors.data(), pr.forced.data(),
                         pr.excluded.data(), flags.data(), &one, &dev, &one, &zero, &pr.c,
                         e.data(), d.data());
            }
            EXPECT_EQ(limited_new::refused(), before + 1) << "the table request was refused";
            EXPECT_EQ(flags, std::vector<int>(m.p, 0));
            EXPECT_TRUE(std::isnan(e[0]));
            EXPECT_TRUE(std::isnan(d[0]));
            if (attempt == 0) {
                EXPECT_EQ(path, std::vector<int>(3, 0));
            }
        }
        // The process goes on: the same run without the limit succeeds.
        const Result after = run_host(pr, true);
        expect_same(after, from_ref(run_reference(pr)), "after the failure");
        EXPECT_FALSE(std::isnan(after.err[0]));
    }
    (void)want;
}

// A table that cannot even be sized (a negative variable count) fails the
// same way through the entry point.
TEST(Select, UnrepresentableTableThroughEntryPoint)
{
    HostLibrary lib;
    auto wrap = lib.get<Wrap>("veskwrap");
    Problem pr = worked();
    vesk_ref::Model& m = pr.m;
    const int p = -1, one = 1, zero = 0, c = -2;
    std::vector<int> flags(2, 3);
    std::vector<double> e(2, 7.0), d(2, 7.0);
    wrap(&m.n, &p, &m.K, m.x.data(), m.y.data(), m.means.data(), m.vars.data(), m.counts.data(),
         pr.priors.data(), pr.forced.data(), pr.excluded.data(), flags.data(), &one, &zero, &one,
         &zero, &c, e.data(), d.data());
    EXPECT_TRUE(std::isnan(e[0]));
    EXPECT_TRUE(std::isnan(d[0]));
    pr.c = c;
    const Result r = run_host(pr, true);
    EXPECT_EQ(r.flags, (std::vector<int>{0, 1}));
}

// Many small random problems with integer data (ties are common), both
// models, both criteria, with and without leave-one-out, forced-in and
// excluded flags and all kinds of step counts: the library agrees with the
// plain reference bit for bit, with and without the table.
TEST(Select, RandomAgainstReference)
{
    std::mt19937 g(424242);
    auto uni = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(g); };
    int runs = 0, nonfinite = 0, added_two = 0;
    for (int t = 0; t < 400; ++t) {
        const int n = uni(3, 10), p = uni(0, 5), K = uni(1, 3);
        std::vector<int> y(n);
        for (int i = 0; i < n; ++i)
            y[i] = i < K ? i + 1 : uni(1, K);
        std::shuffle(y.begin(), y.end(), g);
        std::vector<double> x(static_cast<size_t>(n) * p);
        for (double& v : x)
            v = uni(0, 3);
        for (bool pooled : {true, false}) {
            Problem pr = problem(n, p, K, x, y, pooled);
            switch (uni(0, 3)) {
            case 0: break;  // equal priors
            case 1:
                for (double& q : pr.priors) q = uni(1, 4) / 4.0;
                break;
            case 2:
                pr.priors[uni(0, K - 1)] = 0.0;
                break;
            case 3:
                for (double& q : pr.priors) q = std::uniform_real_distribution<double>(0.1, 1)(g);
                break;
            }
            for (int v = 0; v < p; ++v) {
                pr.forced[v] = uni(0, 5) == 0 ? uni(1, 3) : 0;
                pr.excluded[v] = uni(0, 5) == 0 ? -uni(1, 3) : 0;
            }
            pr.deviance = uni(0, 1) == 1;
            pr.loo = uni(0, 1) == 1;
            pr.c = uni(-(p + 1), p + 1);
            const std::string what = "case " + std::to_string(t) + (pooled ? " pooled" : " per class");
            const Result r = run_all(pr, what);
            ++runs;
            for (double d : r.dev)
                nonfinite += !std::isfinite(d);
            int nsel = 0;
            for (int f : r.flags)
                nsel += f;
            added_two += nsel >= 2;
            if (HasFailure())
                return;
        }
    }
    // The sample of problems reaches the interesting regions.
    EXPECT_EQ(runs, 800);
    EXPECT_GT(nonfinite, 0);
    EXPECT_GT(added_two, 50);
}
