// The fitting entry points as a host reaches them: the library loaded with
// dlopen and the functions found by their plain names.
#include "host_library.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using FitFn = void(const int*, const int*, const int*, const double*, const int*, double*,
                   double*, int*);

}  // namespace

TEST(HostFit, WorkedExampleThroughPlainNames)
{
    HostLibrary lib;
    auto dldawrap = lib.get<FitFn>("dldawrap");
    auto dqdawrap = lib.get<FitFn>("dqdawrap");
    ASSERT_TRUE(dldawrap && dqdawrap);

    const int n = 4, p = 2, K = 2;
    const std::vector<double> x = {1, 3, 2, 6, 0, 1, 5, 6};
    const std::vector<int> y = {1, 1, 2, 2};
    std::vector<double> means(K * p, -1.0), pooled(p, -1.0), perclass(K * p, -1.0);
    std::vector<int> counts(K, -1);

    dldawrap(&n, &p, &K, x.data(), y.data(), means.data(), pooled.data(), counts.data());
    EXPECT_EQ(counts, (std::vector<int>{2, 2}));
    // K x p, column-major: (class 1, var 1), (class 2, var 1), (class 1, var 2), ...
    EXPECT_EQ(means, (std::vector<double>{2, 4, 0.5, 5.5}));
    EXPECT_EQ(pooled, (std::vector<double>{5, 0.5}));

    std::fill(means.begin(), means.end(), -1.0);
    dqdawrap(&n, &p, &K, x.data(), y.data(), means.data(), perclass.data(), counts.data());
    EXPECT_EQ(counts, (std::vector<int>{2, 2}));
    EXPECT_EQ(means, (std::vector<double>{2, 4, 0.5, 5.5}));
    EXPECT_EQ(perclass, (std::vector<double>{2, 8, 0.5, 0.5}));
    // The host's inputs are unchanged.
    EXPECT_EQ(x, (std::vector<double>{1, 3, 2, 6, 0, 1, 5, 6}));
    EXPECT_EQ(y, (std::vector<int>{1, 1, 2, 2}));
}

TEST(HostFit, EntryPointsHaveNoDecoratedDuplicates)
{
    HostLibrary lib;
    // The typed layer is exported under its C++ names, the entry points
    // under plain names only.
    EXPECT_TRUE(lib.exports("_Z4dldaRK7TMatrixIdERK7TVectorIiERS0_RS3_IdERS4_"));
    EXPECT_FALSE(lib.exports("dlda"));
    EXPECT_FALSE(lib.exports("softmax_rows"));
    EXPECT_FALSE(lib.exports("current_robject"));
}
