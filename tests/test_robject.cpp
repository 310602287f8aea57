// Score contributions: Robject against hand values and the plain reference.
#include "Robject.h"
#include "dlda.h"
#include "dqda.h"

#include "limited_new.h"
#include "reference/plain.h"
#include "support/levels.h"
#include "support/vesk_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <random>
#include <vector>

namespace {

using vesk_test::same_bits;

// Host-style arrays of a fitted data set, with containers borrowing them.
struct Data {
    int n, p, K;
    bool pooled;
    std::vector<double> x, means, vars;
    std::vector<int> y, counts;

    Data(int n_, int p_, int K_, std::vector<double> x_, std::vector<int> y_, bool pooled_)
        : n(n_), p(p_), K(K_), pooled(pooled_), x(std::move(x_)), y(std::move(y_))
    {
        const vesk_ref::Model m = vesk_ref::fitted(n, p, K, x, y, pooled);
        means = m.means;
        vars = m.vars;
        counts = m.counts;
    }
    vesk_ref::Model model() const
    {
        vesk_ref::Model m;
        m.n = n; m.p = p; m.K = K; m.x = x; m.y = y;
        m.means = means; m.vars = vars; m.counts = counts; m.pooled = pooled;
        return m;
    }
};

struct Views {
    TMatrix<double> x, means, vars;
    TVector<int> y, counts;
    explicit Views(Data& d)
        : x(d.x.data(), d.n, d.p), means(d.means.data(), d.K, d.p),
          vars(d.vars.data(), d.pooled ? 1 : d.K, d.p), y(d.y.data(), d.n),
          counts(d.counts.data(), d.K)
    {
    }
};

// Integer-valued data with every class of at least min_class samples.
Data random_set(std::mt19937& g, int n, int p, int K, bool pooled, int min_class)
{
    std::vector<int> y(n);
    for (int i = 0; i < n; ++i)
        y[i] = i < K * min_class ? i % K + 1 : std::uniform_int_distribution<int>(1, K)(g);
    std::shuffle(y.begin(), y.end(), g);
    std::vector<double> x(static_cast<size_t>(n) * p);
    std::uniform_int_distribution<int> u(-3, 6);
    for (double& v : x)
        v = u(g) + 0.25 * u(g);
    return Data(n, p, K, x, y, pooled);
}

Data worked(bool pooled) { return Data(4, 1, 2, {1, 3, 2, 6}, {1, 1, 2, 2}, pooled); }

}  // namespace

TEST(Robject, WorkedExample)
{
    Data d = worked(true);
    ASSERT_EQ(d.vars[0], 5.0);
    Views w(d);
    for (bool tab : {false, true}) {
        Robject plain(w.x, w.y, w.means, w.vars, w.counts, tab, false);
        EXPECT_EQ(plain.value(1, 1, 1), 0.2) << "tabulate " << tab;
        EXPECT_EQ(plain.value(1, 1, 2), 1.8) << "tabulate " << tab;
        Robject loo(w.x, w.y, w.means, w.vars, w.counts, tab, true);
        EXPECT_EQ(loo.dfpool, 2);
        EXPECT_EQ(loo.dfloo, 1);
        EXPECT_EQ(loo.value(1, 1, 1), 0.5) << "tabulate " << tab;
        EXPECT_EQ(loo.value(1, 1, 2), 1.125) << "tabulate " << tab;
    }
}

TEST(Robject, MembersFromTheContainers)
{
    Data d = worked(false);
    Views w(d);
    Robject r(w.x, w.y, w.means, w.vars, w.counts, false, true);
    EXPECT_EQ(&r.train, &w.x);
    EXPECT_EQ(&r.variances, &w.vars);
    EXPECT_EQ(r.nsamp, 4);
    EXPECT_EQ(r.nvar, 1);
    EXPECT_EQ(r.nclass, 2);
    EXPECT_FALSE(r.pooled);
    EXPECT_FALSE(r.tabulated);
    EXPECT_EQ(r.table, nullptr);
    EXPECT_TRUE(r.loo);
}

// Classes of one sample (c infinite) and two samples (n_y - 2 = 0), and a
// constant variable (zero variances): infinities and NaN in every block of
// the table's pass.
Data degenerate_set(std::mt19937& g, bool pooled)
{
    const int n = 19, p = 4, K = 3;
    std::vector<int> y(n, 1);
    y[0] = 3;
    y[1] = y[2] = 2;
    std::shuffle(y.begin(), y.end(), g);
    std::vector<double> x(static_cast<size_t>(n) * p);
    std::uniform_int_distribution<int> u(-3, 6);
    for (size_t j = 0; j < x.size(); ++j)
        x[j] = j / n == 2 ? 1.5 : u(g) + 0.25 * u(g);
    return Data(n, p, K, x, y, pooled);
}

// Tabulated and computed values agree bit for bit with each other and with
// the reference, and the table is laid out sample-major, classes innermost;
// at every vector level of the table's pass.
class RobjectTable : public vesk_test::AtLevel {};

TEST_P(RobjectTable, MatchesComputedAndReference)
{
    std::mt19937 g(20240611);
    struct Shape { int n, p, K; };
    // Sample counts around the table pass's blocks of 8 samples; n = 0:
    // the degenerate set.
    const Shape shapes[] = {{9, 4, 3}, {12, 6, 2}, {7, 3, 1}, {15, 5, 4}, {3, 2, 1},
                            {16, 3, 5}, {25, 2, 3}, {0, 0, 0}};
    for (const Shape& s : shapes)
        for (bool pooled : {true, false})
            for (bool loo : {false, true}) {
                Data d = s.n > 0 ? random_set(g, s.n, s.p, s.K, pooled, 3 > s.n / s.K ? 1 : 3)
                                 : degenerate_set(g, pooled);
                Views w(d);
                const vesk_ref::Model ref = d.model();
                Robject tab(w.x, w.y, w.means, w.vars, w.counts, true, loo);
                Robject cmp(w.x, w.y, w.means, w.vars, w.counts, false, loo);
                ASSERT_TRUE(tab.tabulated);
                ASSERT_FALSE(cmp.tabulated);
                ASSERT_EQ(tab.pooled, pooled || d.K == 1);
                for (int i = 1; i <= d.n; ++i)
                    for (int v = 1; v <= d.p; ++v)
                        for (int k = 1; k <= d.K; ++k) {
                            const double want = vesk_ref::contribution(ref, loo, i, v, k);
                            const double a = tab.value(i, v, k);
                            const double b = cmp.value(i, v, k);
                            const double entry =
                                tab.table[((i - 1) * d.p + (v - 1)) * d.K + (k - 1)];
                            SCOPED_TRACE(testing::Message() << "n=" << d.n << " p=" << d.p
                                         << " K=" << d.K << " pooled=" << pooled
                                         << " loo=" << loo << " (" << i << "," << v << ","
                                         << k << ")");
                            EXPECT_TRUE(same_bits(a, want)) << a << " vs " << want;
                            EXPECT_TRUE(same_bits(b, want)) << b << " vs " << want;
                            EXPECT_TRUE(same_bits(entry, want));
                        }
            }
}

INSTANTIATE_TEST_SUITE_P(Levels, RobjectTable, vesk_test::levels(), vesk_test::level_param_name);

// The table holds the data as it was at construction; the computing object
// reads the containers at each call.
TEST(Robject, TableIsASnapshot)
{
    Data d = worked(true);
    Views w(d);
    Robject tab(w.x, w.y, w.means, w.vars, w.counts, true, false);
    Robject cmp(w.x, w.y, w.means, w.vars, w.counts, false, false);
    d.x[0] = 7;  // sample 1: (7 - 2)^2 / 5 = 5
    EXPECT_EQ(tab.value(1, 1, 1), 0.2);
    EXPECT_EQ(cmp.value(1, 1, 1), 5.0);
}

// RddaCompute: the y and c arguments are ignored without loo; with loo the
// own-class term of the pooled model is c*c times the other-class term when
// the two class means coincide (the case-3 expression at k = y), and in the
// per-class model the other classes keep their plain contribution.
TEST(Robject, LeaveOneOutCases)
{
    // Variable 1: classes 1 and 2 share mean 2; class 3 differs.
    Data d(9, 2, 3, {1, 3, 2, 0, 4, 2, 5, 9, 7, /*v2*/ 1, 2, 6, 2, 3, 4, 8, 8, 5},
           {1, 1, 1, 2, 2, 2, 3, 3, 3}, true);
    ASSERT_EQ(d.means[0], d.means[1]);
    Views w(d);
    Robject off(w.x, w.y, w.means, w.vars, w.counts, false, false);
    Robject on(w.x, w.y, w.means, w.vars, w.counts, false, true);
    for (int i = 1; i <= 6; ++i) {  // samples of classes 1 and 2
        const int y = d.y[i - 1];
        const int other = 3 - y;
        for (double c : {1.5, 3.0, 0.7}) {
            EXPECT_TRUE(same_bits(off.RddaCompute(i, 1, 1, 3, c), off.value(i, 1, 1)));
            const double own = on.RddaCompute(i, 1, y, y, c);
            const double oth = on.RddaCompute(i, 1, other, y, c);
            EXPECT_TRUE(same_bits(own, c * c * oth)) << "i=" << i << " c=" << c;
        }
        // The pooled correction affects every class, including the others.
        EXPECT_NE(on.value(i, 2, 3), off.value(i, 2, 3)) << i;
    }

    Data q = d;
    {
        const vesk_ref::Model m = vesk_ref::fitted(q.n, q.p, q.K, q.x, q.y, false);
        q.vars = m.vars;
        q.pooled = false;
    }
    Views wq(q);
    Robject qoff(wq.x, wq.y, wq.means, wq.vars, wq.counts, true, false);
    Robject qon(wq.x, wq.y, wq.means, wq.vars, wq.counts, true, true);
    for (int i = 1; i <= q.n; ++i)
        for (int v = 1; v <= q.p; ++v)
            for (int k = 1; k <= q.K; ++k) {
                if (k == q.y[i - 1])
                    EXPECT_NE(qon.value(i, v, k), qoff.value(i, v, k)) << i << "," << v;
                else
                    EXPECT_TRUE(same_bits(qon.value(i, v, k), qoff.value(i, v, k)))
                        << i << "," << v << "," << k;
            }
}

// A class of one sample (c infinite) and a class of two (divisor n_y - 2 of
// the per-class correction zero) give non-finite values, never an error.
TEST(Robject, DegenerateClassesUnderLeaveOneOut)
{
    // Class 1: samples 1-2, class 2: samples 3-5, class 3: sample 6.
    const std::vector<double> x = {1, 2, 4, 6, 7, 3};
    const std::vector<int> y = {1, 1, 2, 2, 2, 3};
    for (bool tab : {false, true}) {
        Data d(6, 1, 3, x, y, true);
        Views w(d);
        Robject r(w.x, w.y, w.means, w.vars, w.counts, tab, true);
        for (int k = 1; k <= 3; ++k)
            EXPECT_TRUE(std::isnan(r.value(6, 1, k))) << "pooled, class " << k;
        EXPECT_TRUE(std::isfinite(r.value(3, 1, 1)));

        Data q(6, 1, 3, x, y, false);
        Views wq(q);
        Robject rq(wq.x, wq.y, wq.means, wq.vars, wq.counts, tab, true);
        EXPECT_TRUE(std::isnan(rq.value(6, 1, 3)));
        EXPECT_FALSE(std::isnan(rq.value(6, 1, 2)));  // ln(s_2) + d^2/s_2, finite
        EXPECT_FALSE(std::isfinite(rq.value(1, 1, 1)));  // two-sample class
        EXPECT_FALSE(std::isfinite(rq.value(2, 1, 1)));
        EXPECT_TRUE(std::isfinite(rq.value(1, 1, 2)));
        EXPECT_TRUE(std::isfinite(rq.value(4, 1, 2)));
    }
}

// The size check comes before anything is read or allocated: these
// containers borrow one-element arrays with shapes nothing may touch.
TEST(Robject, TableTooLargeThrowsBadAlloc)
{
    double dx = 0;
    int di = 1;
    const TMatrix<double> one(&dx, 1, 1);
    struct Dims { int n, p, K; };
    const Dims cases[] = {
        {65536, 32767, 1 << 30},  // 2^61 entries: beyond any byte count
        {2, (1 << 30) - 1, 1 << 30},  // about 2^61 entries
        {46340, 46340, 1 << 30},  // n*p just below 2^31, times K
        {4, -1, 2},               // a negative dimension
    };
    for (const Dims& c : cases) {
        const TMatrix<double> train(&dx, c.n, c.p);
        const TVector<int> labels(&di, c.n);
        const TVector<int> counts(&di, c.K);
        const long before = limited_new::refused();
        EXPECT_THROW(Robject(train, labels, one, one, counts, true, false), std::bad_alloc)
            << c.n << " x " << c.p << " x " << c.K;
        EXPECT_EQ(limited_new::refused(), before) << "the guard, not the allocator, refuses";
        // Without the table nothing is allocated or read.
        EXPECT_NO_THROW(Robject(train, labels, one, one, counts, false, true));
    }
}

// An allocation that the heap refuses leaves the constructor as
// std::bad_alloc; no object and nothing of it remains.
TEST(Robject, TableAllocationFailureThrows)
{
    std::mt19937 g(5);
    Data d = random_set(g, 8, 4, 2, true, 3);
    Views w(d);
    const long before = limited_new::refused();
    {
        LimitAllocations limit(8 * 8 * 4 * 2 - 1);  // one byte short of the table
        EXPECT_THROW(Robject(w.x, w.y, w.means, w.vars, w.counts, true, true), std::bad_alloc);
        Robject* heap = nullptr;
        EXPECT_THROW(heap = new Robject(w.x, w.y, w.means, w.vars, w.counts, true, false),
                     std::bad_alloc);
        EXPECT_EQ(heap, nullptr);
    }
    EXPECT_EQ(limited_new::refused(), before + 2);
    Robject ok(w.x, w.y, w.means, w.vars, w.counts, true, true);
    EXPECT_TRUE(ok.tabulated);
}

#if !defined(__SANITIZE_ADDRESS__)
// A table that passes the size check but exceeds the address space (2^49
// bytes) fails in the allocator itself. Skipped under AddressSanitizer,
// whose allocator aborts instead of failing such a request.
TEST(Robject, TableBeyondAddressSpaceThrows)
{
    double dx = 0;
    int di = 1;
    const TMatrix<double> one(&dx, 1, 1);
    const TMatrix<double> train(&dx, 32767, 65536);
    const TVector<int> labels(&di, 32767);
    const TVector<int> counts(&di, 32767);
    EXPECT_THROW(Robject(train, labels, one, one, counts, true, false), std::bad_alloc);
}
#endif
