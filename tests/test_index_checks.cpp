// The index checks that the accessors carry in a debug build. The library
// itself is built with NDEBUG; the checks live in the headers, so this file
// compiles them in on an element type the library does not instantiate.
#undef NDEBUG
#include "TVector.h"

#include <gtest/gtest.h>

TEST(IndexChecksDeathTest, OutOfRangeIndexAbortsNamingIndexAndShape)
{
    float a[6] = {};
    TMatrix<float> m(a, 3, 2);
    TVector<float> v(a, 6);
    EXPECT_DEATH(m(4, 1), "index \\(4, 1\\) out of range for a 3 x 2");
    EXPECT_DEATH(m(1, 0), "index \\(1, 0\\) out of range for a 3 x 2");
    EXPECT_DEATH(v(7), "index \\(7, 1\\) out of range for a 6 x 1");
    EXPECT_DEATH(v(0), "index \\(0, 1\\) out of range for a 6 x 1");
    // In range: no abort.
    m(3, 2) = 1.0f;
    v(6) = 2.0f;
    EXPECT_EQ(a[5], 2.0f);
}
