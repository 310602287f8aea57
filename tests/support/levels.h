// Kernel tests at every vector level of the library (baseline ISA, AVX2,
// AVX-512): a fixture asks the library for its level through veskisawrap
// before the test and gives the highest back after it; a level the
// processor lacks skips the test with one line.
//
//   class MyTest : public vesk_test::AtLevel {};            // param: the level
//   TEST_P(MyTest, ...) { ... }
//   INSTANTIATE_TEST_SUITE_P(Levels, MyTest, vesk_test::levels(),
//                            vesk_test::level_param_name);
//
//   class MyCase : public vesk_test::AtLevelWith<Scenario> {};  // param: (Scenario, level)
//   TEST_P(MyCase, ...) { const Scenario& s = case_param(); ... }
//   INSTANTIATE_TEST_SUITE_P(Cases, MyCase,
//       ::testing::Combine(::testing::ValuesIn(kScenarios), vesk_test::levels()), ...);
#ifndef VESK_TESTS_SUPPORT_LEVELS_H
#define VESK_TESTS_SUPPORT_LEVELS_H

#include "vesk_c.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

namespace vesk_test {

const int kHighestLevel = 2;

inline std::string level_name(int level)
{
    return level == 0 ? "baseline" : level == 1 ? "avx2" : level == 2 ? "avx512" : "unknown";
}
inline std::string level_param_name(const ::testing::TestParamInfo<int>& info)
{
    return level_name(info.param);
}

inline auto levels() { return ::testing::Values(0, 1, 2); }

// Asks the library for `level`; false (and the processor's highest level
// in use) when the processor lacks it.
inline bool enter_level(int level)
{
    int asked = level;
    veskisawrap(&asked);
    return asked == level;
}

// The level in use.
inline int current_level()
{
    int l = -1;
    veskisawrap(&l);
    return l;
}

inline void leave_level()
{
    int l = kHighestLevel;
    veskisawrap(&l);
}

inline void set_up_level(int level)
{
    if (!enter_level(level))
        GTEST_SKIP() << level_name(level) << " is not available on this processor";
}

class AtLevel : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { set_up_level(GetParam()); }
    void TearDown() override { leave_level(); }
};

template <class P>
class AtLevelWith : public ::testing::TestWithParam<std::tuple<P, int>> {
protected:
    void SetUp() override { set_up_level(std::get<1>(this->GetParam())); }
    void TearDown() override { leave_level(); }
    const P& case_param() const { return std::get<0>(this->GetParam()); }
};

}  // namespace vesk_test

#endif
