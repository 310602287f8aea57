// Posterior prediction: pred_dlda, pred_dqda and their entry points.
#include "pred_dlda.h"
#include "pred_dqda.h"
#include "vesk_c.h"

#include "host_library.h"
#include "reference/plain.h"
#include "support/vesk_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using PredWrap = void(const int*, const int*, const double*, const double*, const int*,
                      const double*, const int*, const double*, double*);

const double kSentinel = -12345.5;

using vesk_test::same_bits;

// A model and new samples as host arrays. vars holds p entries (linear) or
// K*p (quadratic).
struct Pred {
    int p, K, m;
    std::vector<double> means, vars, priors, x;
    std::vector<int> counts;
};

// Typed layer: posterior of m x K, written into a buffer with room for
// `extra` sentinels after it (they must survive).
std::vector<double> typed(const Pred& d, bool quadratic, int extra = 0)
{
    std::vector<double> post(static_cast<size_t>(std::max(d.m, 0)) * std::max(d.K, 0) + extra,
                             kSentinel);
    Pred c = d;  // the containers borrow non-const storage
    TMatrix<double> means(c.means.data(), c.K, c.p);
    TVector<int> counts(c.counts.data(), c.K);
    TVector<double> priors(c.priors.data(), c.K);
    TMatrix<double> x(c.x.data(), c.m, c.p);
    TMatrix<double> out(post.data(), c.m, c.K);
    if (quadratic) {
        TMatrix<double> vars(c.vars.data(), c.K, c.p);
        pred_dqda(means, vars, counts, priors, x, out);
    } else {
        TVector<double> vars(c.vars.data(), c.p);
        pred_dlda(means, vars, counts, priors, x, out);
    }
    return post;
}

std::vector<double> host(const Pred& d, bool quadratic, int extra = 0)
{
    static HostLibrary lib;
    static auto dl = lib.get<PredWrap>("preddldawrap");
    static auto dq = lib.get<PredWrap>("preddqdawrap");
    std::vector<double> post(static_cast<size_t>(std::max(d.m, 0)) * std::max(d.K, 0) + extra,
                             kSentinel);
    (quadratic ? dq : dl)(&d.p, &d.K, d.means.data(), d.vars.data(), d.counts.data(),
                          d.priors.data(), &d.m, d.x.data(), post.data());
    return post;
}

std::vector<double> reference(const Pred& d, bool quadratic)
{
    std::vector<double> post;
    if (quadratic)
        vesk_ref::predict_dqda(d.p, d.K, d.means, d.vars, d.priors, d.m, d.x, post);
    else
        vesk_ref::predict_dlda(d.p, d.K, d.means, d.vars, d.priors, d.m, d.x, post);
    return post;
}

// Both layers, checked against each other bit for bit.
std::vector<double> predict(const Pred& d, bool quadratic)
{
    const std::vector<double> a = typed(d, quadratic);
    EXPECT_TRUE(same_bits(a, host(d, quadratic))) << "typed and host differ";
    return a;
}

Pred random_pred(std::mt19937& g, int p, int K, int m)
{
    std::uniform_real_distribution<double> u(-3, 3), s(0.2, 4), pr(0.05, 1);
    Pred d{p, K, m, {}, {}, {}, {}, {}};
    d.means.resize(static_cast<size_t>(K) * p);
    d.vars.resize(static_cast<size_t>(K) * p);  // the linear model reads the first p
    d.x.resize(static_cast<size_t>(m) * p);
    for (double& v : d.means) v = u(g);
    for (double& v : d.vars) v = s(g);
    for (double& v : d.x) v = 2 * u(g);
    for (int k = 0; k < K; ++k) {
        d.priors.push_back(pr(g));
        d.counts.push_back(k + 1);
    }
    return d;
}

// The worked example: one variable, class means 2 and 4, pooled variance 5,
// equal priors; new samples 3 and 2.
Pred worked() { return Pred{1, 2, 2, {2, 4}, {5}, {0.5, 0.5}, {3, 2}, {2, 2}}; }

}  // namespace

TEST(Predict, WorkedExample)
{
    const std::vector<double> post = predict(worked(), false);
    ASSERT_EQ(post.size(), 4u);
    EXPECT_EQ(post[0], 0.5);
    EXPECT_EQ(post[2], 0.5);
    EXPECT_NEAR(post[1], 0.598688, 1e-6);
    EXPECT_NEAR(post[3], 0.401312, 1e-6);
    EXPECT_NEAR(post[1], 1 / (1 + std::exp(-0.4)), 1e-15);
    EXPECT_NEAR(post[3], std::exp(-0.4) / (1 + std::exp(-0.4)), 1e-15);
}

TEST(Predict, Cases)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        Pred d;
        bool quadratic;
        // Expected posteriors (m x K, column-major); NaN means "NaN".
        std::vector<double> want;
        double tol;
    };
    const Pred w = worked();
    Pred q = w;  // quadratic: per-class variances 2 and 8
    q.vars = {2, 8};
    const double q1 = 1 / (1 + std::exp(-0.5 * (std::log(8.0) + 1 / 8.0) + 0.5 * (std::log(2.0) + 0.5)));
    const double q2 = 1 / (1 + std::exp(-0.5 * (std::log(8.0) + 0.5) + 0.5 * std::log(2.0)));
    const double e1 = 1 / (1 + std::exp(-0.4)), e2 = std::exp(-0.4) / (1 + std::exp(-0.4));
    const std::vector<Case> cases = {
        {"p = 0: normalised priors", Pred{0, 3, 2, {}, {}, {1, 3, 4}, {}, {1, 1, 1}}, false,
         {0.125, 0.125, 0.375, 0.375, 0.5, 0.5}, 1e-14},
        {"p = 0, quadratic", Pred{0, 2, 1, {}, {}, {2, 6}, {}, {1, 1}}, true, {0.25, 0.75},
         1e-14},
        {"K = 1", Pred{2, 1, 3, {1, -1}, {2, 3}, {0.3}, {0, 5, 9, 1, 2, -7}, {4}}, false,
         {1, 1, 1}, 0},
        {"K = 1, quadratic", Pred{2, 1, 3, {1, -1}, {2, 3}, {0.3}, {0, 5, 9, 1, 2, -7}, {4}},
         true, {1, 1, 1}, 0},
        {"a zero prior gives 0", Pred{1, 2, 2, {2, 4}, {5}, {0, 1}, {3, 2}, {2, 2}}, false,
         {0, 0, 1, 1}, 0},
        {"all priors zero: NaN rows", Pred{1, 2, 2, {2, 4}, {5}, {0, 0}, {3, 2}, {2, 2}}, false,
         {nan, nan, nan, nan}, 0},
        {"zero variance: NaN rows", Pred{1, 2, 2, {2, 4}, {0}, {0.5, 0.5}, {3, 2}, {2, 2}},
         false, {nan, nan, nan, nan}, 0},
        {"zero variance, quadratic", Pred{1, 2, 2, {2, 4}, {1, 0}, {0.5, 0.5}, {3, 2}, {2, 2}},
         true, {nan, nan, nan, nan}, 0},
        {"NaN in column 1 stays the maximum",
         Pred{1, 3, 1, {2, 4, 5}, {5}, {-1, 0.5, 0.5}, {3}, {1, 1, 1}}, false, {nan, nan, nan},
         0},
        {"NaN in a later column", Pred{1, 3, 1, {2, 4, 5}, {5}, {0.5, -1, 0.5}, {3}, {1, 1, 1}},
         false, {nan, nan, nan}, 0},
        {"NaN input", Pred{2, 2, 2, {2, 4, 0, 0}, {5, 1}, {0.5, 0.5}, {3, 2, nan, 0}, {2, 2}},
         false, {nan, e1, nan, e2}, 1e-15},
        {"quadratic worked model", q, true, {q1, q2, 1 - q1, 1 - q2}, 1e-14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double>& want = c.want;
        const std::vector<double> got = predict(c.d, c.quadratic);
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            if (std::isnan(want[i]))
                EXPECT_TRUE(std::isnan(got[i])) << i << ": " << got[i];
            else
                EXPECT_NEAR(got[i], want[i], c.tol) << i;
        }
        EXPECT_TRUE(same_bits(got, reference(c.d, c.quadratic)));
    }
}

// m = 0 and K = 0 write nothing: the sentinels after (and in place of) the
// posterior stay. Negative dimensions through the entry points act as zero.
TEST(Predict, EmptyAndNegativeDimensions)
{
    for (bool quad : {false, true}) {
        Pred d = worked();
        d.vars = {5, 5};
        Pred m0 = d;
        m0.m = 0;
        EXPECT_EQ(typed(m0, quad, 3), std::vector<double>(3, kSentinel));
        EXPECT_EQ(host(m0, quad, 3), std::vector<double>(3, kSentinel));
        Pred k0 = d;
        k0.K = 0;
        EXPECT_EQ(typed(k0, quad, 4), std::vector<double>(4, kSentinel));
        EXPECT_EQ(host(k0, quad, 4), std::vector<double>(4, kSentinel));

        Pred neg = d;
        neg.m = -3;
        EXPECT_EQ(host(neg, quad, 4), std::vector<double>(4, kSentinel)) << "m < 0";
        neg = d;
        neg.K = -2;
        EXPECT_EQ(host(neg, quad, 4), std::vector<double>(4, kSentinel)) << "K < 0";
        neg = d;
        neg.p = -1;  // acts as p = 0: the normalised priors, then the sentinel
        neg.priors = {1, 3};
        const std::vector<double> got = host(neg, quad, 1);
        ASSERT_EQ(got.size(), 5u);
        EXPECT_NEAR(got[0], 0.25, 1e-15);
        EXPECT_NEAR(got[3], 0.75, 1e-15);
        EXPECT_EQ(got[4], kSentinel);
    }
}

// The counts' values do not matter; scaling all priors by a constant does
// not change the posteriors beyond rounding; a sample far from every class
// (scores near -1000) still gets a row that sums to one.
TEST(Predict, InvariancesAndRange)
{
    std::mt19937 g(11);
    for (bool quad : {false, true}) {
        Pred d = random_pred(g, 4, 3, 6);
        const std::vector<double> base = predict(d, quad);
        Pred z = d;
        z.counts = {0, 0, 0};
        EXPECT_TRUE(same_bits(predict(z, quad), base));
        z.counts = {-7, 1 << 30, 0};
        EXPECT_TRUE(same_bits(predict(z, quad), base));
        Pred s = d;
        for (double& p : s.priors) p *= 37.5;
        const std::vector<double> scaled = predict(s, quad);
        for (size_t i = 0; i < base.size(); ++i)
            EXPECT_NEAR(scaled[i], base[i], 1e-12) << i;

        Pred far{1, 3, 1, {0, 1, 2}, {1, 1, 1}, {0.2, 0.3, 0.5}, {45}, {1, 1, 1}};
        const std::vector<double> post = predict(far, quad);
        // The largest stored value, ln 0.5 - 43^2 / 2, is about -925: every
        // exponential alone underflows.
        ASSERT_EQ(std::exp(std::log(0.5) - 0.5 * 43 * 43), 0.0);
        EXPECT_NEAR(post[0] + post[1] + post[2], 1.0, 1e-15);
        EXPECT_GT(post[2], 0.99);  // class 3 is the nearest
        for (double v : post)
            EXPECT_TRUE(std::isfinite(v));
    }
}

// Predicting a batch gives, bit for bit, the posteriors of the same samples
// predicted one at a time, and both equal the plain reference.
TEST(Predict, BatchEqualsSinglesAndReference)
{
    std::mt19937 g(2718);
    for (bool quad : {false, true})
        for (int p : {1, 3, 8})
            for (int K : {1, 2, 5}) {
                SCOPED_TRACE(testing::Message() << "quad=" << quad << " p=" << p << " K=" << K);
                const int m = 17;
                Pred d = random_pred(g, p, K, m);
                const std::vector<double> batch = predict(d, quad);
                EXPECT_TRUE(same_bits(batch, reference(d, quad)));
                for (int j = 0; j < m; ++j) {
                    Pred one = d;
                    one.m = 1;
                    one.x.clear();
                    for (int v = 0; v < p; ++v)
                        one.x.push_back(d.x[j + static_cast<size_t>(v) * m]);
                    const std::vector<double> row = predict(one, quad);
                    for (int k = 0; k < K; ++k) {
                        const double a = row[k], b = batch[j + static_cast<size_t>(k) * m];
                        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "sample " << j;
                    }
                }
            }
}

// Larger random models, wider value ranges and a few degenerate entries:
// bit-identical to the reference, NaN patterns included.
TEST(Predict, RandomAgainstReference)
{
    std::mt19937 g(31337);
    for (int t = 0; t < 200; ++t) {
        const int p = std::uniform_int_distribution<int>(0, 40)(g);
        const int K = std::uniform_int_distribution<int>(1, 6)(g);
        const int m = std::uniform_int_distribution<int>(1, 30)(g);
        Pred d = random_pred(g, p, K, m);
        if (t % 10 == 0 && p > 0)
            d.vars[t % p] = 0;
        if (t % 7 == 0)
            d.priors[t % K] = 0;
        for (bool quad : {false, true})
            EXPECT_TRUE(same_bits(predict(d, quad), reference(d, quad)))
                << "t=" << t << " quad=" << quad;
    }
}

// A posterior matrix with more rows than new samples: the scores fill rows
// 1..m and the normalisation runs over all of its rows, so the rows beyond
// m are normalised from what they held. Each row equals the plain loops.
TEST(Predict, PosteriorMatrixWithMoreRows)
{
    std::mt19937 g(99);
    for (bool quad : {false, true}) {
        SCOPED_TRACE(quad ? "dqda" : "dlda");
        const int p = 6, K = 3, m = 600, extra = 2, rows = m + extra;
        Pred d = random_pred(g, p, K, m);
        const std::vector<double> want = reference(d, quad);
        std::vector<double> post(static_cast<size_t>(rows) * K, kSentinel);
        const std::vector<double> held = {0.0, 1.0, -2.0, 0.5, std::log(3.0), -700.0};
        for (int r = 0; r < extra; ++r)
            for (int k = 0; k < K; ++k)
                post[m + r + static_cast<size_t>(k) * rows] = held[r * K + k];
        std::vector<double> tail(extra * K);
        for (int r = 0; r < extra; ++r)
            for (int k = 0; k < K; ++k)
                tail[r + static_cast<size_t>(k) * extra] = held[r * K + k];
        vesk_ref::softmax_rows(tail, extra, K);

        TMatrix<double> means(d.means.data(), K, p);
        TVector<int> counts(d.counts.data(), K);
        TVector<double> priors(d.priors.data(), K);
        TMatrix<double> x(d.x.data(), m, p);
        TMatrix<double> out(post.data(), rows, K);
        if (quad) {
            TMatrix<double> vars(d.vars.data(), K, p);
            pred_dqda(means, vars, counts, priors, x, out);
        } else {
            TVector<double> vars(d.vars.data(), p);
            pred_dlda(means, vars, counts, priors, x, out);
        }
        for (int k = 0; k < K; ++k) {
            for (int j = 0; j < m; ++j)
                ASSERT_TRUE(same_bits(post[j + static_cast<size_t>(k) * rows],
                                      want[j + static_cast<size_t>(k) * m]))
                    << "sample " << j << ", class " << k;
            for (int r = 0; r < extra; ++r)
                EXPECT_TRUE(same_bits(post[m + r + static_cast<size_t>(k) * rows],
                                      tail[r + static_cast<size_t>(k) * extra]))
                    << "extra row " << r << ", class " << k;
        }
    }
}
