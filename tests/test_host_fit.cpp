// The fitting entry points as a host reaches them: the library loaded with
// dlopen and the functions found by their plain names.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <vector>

namespace {

using FitFn = void (*)(const int*, const int*, const int*, const double*, const int*, double*,
                       double*, int*);

class HostFit : public ::testing::Test {
protected:
    void SetUp() override
    {
        handle = dlopen(VESK_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
    }
    void TearDown() override
    {
        if (handle)
            dlclose(handle);
    }
    FitFn get(const char* name)
    {
        void* sym = dlsym(handle, name);
        EXPECT_NE(sym, nullptr) << name << ": " << dlerror();
        return reinterpret_cast<FitFn>(sym);
    }
    void* handle = nullptr;
};

}  // namespace

TEST_F(HostFit, WorkedExampleThroughPlainNames)
{
    FitFn dldawrap = get("dldawrap");
    FitFn dqdawrap = get("dqdawrap");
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

TEST_F(HostFit, EntryPointsHaveNoDecoratedDuplicates)
{
    // The typed layer is exported under its C++ names, the entry points
    // under plain names only.
    EXPECT_NE(dlsym(handle, "_Z4dldaRK7TMatrixIdERK7TVectorIiERS0_RS3_IdERS4_"), nullptr);
    EXPECT_EQ(dlsym(handle, "dlda"), nullptr);
    EXPECT_EQ(dlsym(handle, "softmax_rows"), nullptr);
    EXPECT_EQ(dlsym(handle, "current_robject"), nullptr);
}
