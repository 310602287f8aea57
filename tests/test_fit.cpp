// Fitting of both diagonal models: the worked example and the degenerate
// cases, bit for bit, with outputs pre-filled with garbage.
#include "dlda.h"
#include "dqda.h"

#include "support/vesk_test.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

using vesk_test::bits;
using vesk_test::same_value_or_both_nan;

// Equal as IEEE values: same bits, or both NaN (the payload of 0/0 is the
// machine's default NaN either way, but only NaN-ness is asserted).
void expect_same(const std::vector<double>& got, const std::vector<double>& want,
                 const std::string& what)
{
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_TRUE(same_value_or_both_nan(got[i], want[i]))
            << what << "[" << i << "] = " << got[i] << ", want " << want[i];
}

struct FitCase {
    const char* name;
    int n, p, K;
    std::vector<double> x;  // n x p, column-major
    std::vector<int> y;     // at least n labels
    std::vector<int> counts;
    std::vector<double> means;     // K x p
    std::vector<double> pooled;    // p
    std::vector<double> perclass;  // K x p
};

std::vector<FitCase> cases()
{
    return {
        {"worked example", 4, 1, 2, {1, 3, 2, 6}, {1, 1, 2, 2}, {2, 2}, {2, 4}, {5}, {2, 8}},
        {"two variables, layout (class, variable)", 4, 2, 2, {1, 3, 2, 6, 0, 1, 5, 6},
         {1, 1, 2, 2}, {2, 2}, {2, 4, 0.5, 5.5}, {5, 0.5}, {2, 8, 0.5, 0.5}},
        // Class 2 has no samples: NaN means, counted in n - K, variance 0/(-1) = -0.0.
        {"empty class", 4, 1, 3, {1, 2, 4, 5}, {1, 3, 3, 1}, {2, 0, 2}, {3, NaN, 3}, {10}, {8, -0.0, 2}},
        // One sample in class 1: its quadratic variance is 0/0.
        {"one-sample class", 3, 1, 2, {5, 1, 3}, {1, 2, 2}, {1, 2}, {5, 2}, {2}, {NaN, 2}},
        // n = K: the pooled divisor is 0, +inf where the sum is positive, NaN where it is 0.
        {"n equals K", 2, 2, 2, {1, 2, 3, 3}, {1, 2}, {1, 1}, {1, 2, 3, 3}, {NaN, NaN}, {NaN, NaN, NaN, NaN}},
        {"n equals K, spread", 3, 1, 3, {1, 2, 3}, {1, 2, 3}, {1, 1, 1}, {1, 2, 3}, {NaN}, {NaN, NaN, NaN}},
        // p = 0: only the fills and the counts; labels beyond n are not read.
        {"no variables", 3, 0, 2, {}, {2, 2, 1, 99}, {1, 2}, {}, {}, {}},
        // The sums start from the cleared +0.0, so -0.0 data give a +0.0 mean.
        {"negative zero data", 2, 1, 2, {-0.0, 1.0}, {1, 2}, {1, 1}, {0.0, 1.0}, {NaN}, {NaN, NaN}},
        {"infinite value", 3, 1, 2, {Inf, 1, 3}, {1, 2, 2}, {1, 2}, {Inf, 2}, {NaN}, {NaN, 2}},
    };
}

}  // namespace

TEST(Fit, TableOfCasesBitForBit)
{
    for (const FitCase& c : cases()) {
        SCOPED_TRACE(c.name);
        std::vector<double> x = c.x;
        std::vector<int> y = c.y;
        // Outputs hold garbage (NaN, huge values) before the call.
        std::vector<double> means(c.K * c.p, NaN), pooled(c.p, 1e300), perclass(c.K * c.p, -Inf);
        std::vector<int> counts(c.K, 12345);

        {
            const TMatrix<double> train(x.data(), c.n, c.p);
            const TVector<int> labels(y.data(), static_cast<int>(y.size()));
            TMatrix<double> m(means.data(), c.K, c.p);
            TVector<double> v(pooled.data(), c.p);
            TVector<int> n(counts.data(), c.K);
            dlda(train, labels, m, v, n);
        }
        EXPECT_EQ(counts, c.counts);
        expect_same(means, c.means, "dlda means");
        expect_same(pooled, c.pooled, "dlda variances");

        std::fill(means.begin(), means.end(), 7.0);
        std::fill(counts.begin(), counts.end(), -1);
        {
            const TMatrix<double> train(x.data(), c.n, c.p);
            const TVector<int> labels(y.data(), static_cast<int>(y.size()));
            TMatrix<double> m(means.data(), c.K, c.p);
            TMatrix<double> v(perclass.data(), c.K, c.p);
            TVector<int> n(counts.data(), c.K);
            dqda(train, labels, m, v, n);
        }
        EXPECT_EQ(counts, c.counts);
        expect_same(means, c.means, "dqda means");
        expect_same(perclass, c.perclass, "dqda variances");

        // Inputs are untouched.
        EXPECT_TRUE(x.empty() || std::memcmp(x.data(), c.x.data(), x.size() * sizeof(double)) == 0);
        EXPECT_EQ(y, c.y);
    }
}

TEST(Fit, EmptyClassQuadraticVarianceIsNegativeZero)
{
    // 0 / (0 - 1) is -0.0, not +0.0: the sign is part of the result.
    double x[2] = {1, 3};
    int y[2] = {1, 1};
    double means[2], vars[2];
    int counts[2];
    const TMatrix<double> train(x, 2, 1);
    const TVector<int> labels(y, 2);
    TMatrix<double> m(means, 2, 1);
    TMatrix<double> v(vars, 2, 1);
    TVector<int> n(counts, 2);
    dqda(train, labels, m, v, n);
    EXPECT_EQ(bits(vars[1]), bits(-0.0));
    EXPECT_TRUE(std::signbit(vars[1]));
    EXPECT_EQ(vars[0], 2.0);
}

TEST(Fit, SumsFollowSampleOrder)
{
    // 1e16 + 1 + 1 - 1e16 differs by order: in index order the ones are
    // absorbed one at a time (each lost), giving 0 / 4.
    double x[4] = {1e16, 1, 1, -1e16};
    int y[4] = {1, 1, 1, 1};
    double means[1], vars[1];
    int counts[1];
    const TMatrix<double> train(x, 4, 1);
    const TVector<int> labels(y, 4);
    TMatrix<double> m(means, 1, 1);
    TVector<double> v(vars, 1);
    TVector<int> n(counts, 1);
    dlda(train, labels, m, v, n);
    double s = 0.0;
    for (double xi : x)
        s = s + xi;
    EXPECT_EQ(bits(means[0]), bits(s / 4.0));
    EXPECT_EQ(means[0], 0.0);
}
