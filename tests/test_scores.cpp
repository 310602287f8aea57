// Class scores of new samples: scoredldawrap, scoredqdawrap.
//
// The scores are the plain loops' values before normalisation, bit for bit,
// and the plain normalisation of them gives preddldawrap's posteriors bit
// for bit: they are exactly what prediction normalises.
#include "vesk_c.h"

#include "host_library.h"
#include "reference/plain.h"
#include "support/vesk_test.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using Wrap = void(const int*, const int*, const double*, const double*, const int*,
                  const double*, const int*, const double*, double*);
using vesk_test::same_bits;

struct Case {
    int p, K, m;
    std::vector<double> means, vars, priors, x;
    std::vector<int> counts;
};

Case random_case(std::mt19937& g, int p, int K, int m)
{
    std::uniform_real_distribution<double> u(-3, 3), s(0.2, 4), pr(0.05, 1);
    Case c{p, K, m, {}, {}, {}, {}, {}};
    c.means.resize(static_cast<size_t>(K) * p);
    c.vars.resize(static_cast<size_t>(K) * p);  // the linear model reads the first p
    c.x.resize(static_cast<size_t>(m) * p);
    for (double& v : c.means) v = u(g);
    for (double& v : c.vars) v = s(g);
    for (double& v : c.x) v = 40 * u(g);  // far from the means: posteriors underflow
    for (int k = 0; k < K; ++k) {
        c.priors.push_back(pr(g));
        c.counts.push_back(0);
    }
    return c;
}

// The plain loops of prediction, stopped before the normalisation.
std::vector<double> plain_scores(const Case& c, bool quadratic)
{
    std::vector<double> s(static_cast<size_t>(c.m) * c.K);
    for (int k = 1; k <= c.K; ++k) {
        const double seed = -2.0 * std::log(c.priors[k - 1]);
        for (int j = 1; j <= c.m; ++j) {
            double t = seed;
            for (int v = 1; v <= c.p; ++v) {
                const double d = c.x[(j - 1) + (v - 1) * c.m] - c.means[(k - 1) + (v - 1) * c.K];
                if (quadratic) {
                    const double var = c.vars[(k - 1) + (v - 1) * c.K];
                    const double term = std::log(var) + d * d / var;
                    t = t + term;
                } else {
                    t = t + d * d / c.vars[v - 1];
                }
            }
            s[(j - 1) + (k - 1) * c.m] = -0.5 * t;
        }
    }
    return s;
}

std::vector<double> call(const char* name, const Case& c, size_t extra = 0)
{
    static HostLibrary lib;
    std::vector<double> out(static_cast<size_t>(c.m < 0 ? 0 : c.m) * (c.K < 0 ? 0 : c.K) + extra,
                            -7.25);
    lib.get<Wrap>(name)(&c.p, &c.K, c.means.data(), c.vars.data(), c.counts.data(),
                        c.priors.data(), &c.m, c.x.data(), out.data());
    return out;
}

struct Shape {
    int p, K, m;
};

class Scores : public ::testing::TestWithParam<Shape> {};

TEST_P(Scores, AreThePlainScoresAndWhatPredictionNormalises)
{
    const Shape sh = GetParam();
    std::mt19937 g(static_cast<unsigned>(sh.p * 131 + sh.K * 17 + sh.m));
    Case c = random_case(g, sh.p, sh.K, sh.m);
    if (sh.K > 1)
        c.priors[1] = 0.0;  // a score of -inf, a posterior of 0
    for (bool quadratic : {false, true}) {
        const char* score = quadratic ? "scoredqdawrap" : "scoredldawrap";
        const char* pred = quadratic ? "preddqdawrap" : "preddldawrap";
        const std::vector<double> got = call(score, c, 3);
        std::vector<double> want = plain_scores(c, quadratic);
        std::vector<double> head(got.begin(), got.end() - 3);
        EXPECT_TRUE(same_bits(head, want)) << score;
        for (size_t i = head.size(); i < got.size(); ++i)
            EXPECT_EQ(got[i], -7.25) << score << " wrote past m x K";
        vesk_ref::softmax_rows(head, c.m, c.K);
        EXPECT_TRUE(same_bits(head, call(pred, c))) << pred;
    }
}

// Blocks of samples (512) and chunks of the quadratic model's variables
// (4096 / K) end inside these shapes; K = 1, p = 0 and m = 0 are edges.
INSTANTIATE_TEST_SUITE_P(Shapes, Scores,
                         ::testing::Values(Shape{1, 2, 2}, Shape{7, 3, 1100}, Shape{0, 4, 9},
                                           Shape{5, 1, 30}, Shape{1500, 3, 20},
                                           Shape{3, 5, 0}, Shape{40, 12, 513}));

TEST(Scores, NegativeDimensionsActAsZero)
{
    Case c{-3, 2, -1, {0, 0}, {1, 1}, {0.5, 0.5}, {}, {0, 0}};
    EXPECT_TRUE(call("scoredldawrap", c, 2) == std::vector<double>(2, -7.25));
    Case d{2, -2, 3, {}, {}, {}, {0, 0, 0, 0, 0, 0}, {}};
    EXPECT_TRUE(call("scoredqdawrap", d, 2) == std::vector<double>(2, -7.25));
}

}  // namespace
