// Containers: index arithmetic, borrowing vs owning storage, the fill, and
// the index checks of a debug build.
#include "TVector.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

static_assert(!std::is_copy_constructible<TMatrix<double>>::value, "containers are never copied");
static_assert(!std::is_copy_assignable<TMatrix<double>>::value, "containers are never copied");
static_assert(!std::is_copy_constructible<TVector<int>>::value, "containers are never copied");
static_assert(!std::is_copy_assignable<TVector<int>>::value, "containers are never copied");
static_assert(std::has_virtual_destructor<TMatrix<double>>::value, "owning release through a base");
static_assert(std::is_base_of<TMatrix<int>, TVector<int>>::value, "a vector is a matrix");
// The destructor is the only virtual member, and a vector adds no data.
static_assert(sizeof(TVector<double>) == sizeof(TMatrix<double>), "vector adds no data members");

TEST(Containers, BorrowedMatrixAddressesColumnMajor)
{
    double a[6] = {0, 1, 2, 3, 4, 5};
    {
        TMatrix<double> m(a, 3, 2);
        EXPECT_EQ(m.nrows(), 3);
        EXPECT_EQ(m.ncols(), 2);
        EXPECT_EQ(m.length(), 6);
        EXPECT_EQ(m.owner, 0);
        EXPECT_EQ(m.index(1, 1), 0);
        EXPECT_EQ(m.index(3, 1), 2);
        EXPECT_EQ(m.index(1, 2), 3);
        EXPECT_EQ(m.index(3, 2), 5);
        for (int j = 1; j <= 2; ++j)
            for (int i = 1; i <= 3; ++i)
                EXPECT_EQ(&m(i, j), &a[m.index(i, j)]);
        m(2, 2) = 7.5;
        const TMatrix<double>& cm = m;
        EXPECT_EQ(&cm(2, 2), &a[4]) << "the const accessor returns a reference, not a copy";
    }
    // Destroying the view leaves the array, and what was written through it.
    const double expected[6] = {0, 1, 2, 3, 7.5, 5};
    EXPECT_EQ(std::memcmp(a, expected, sizeof a), 0);
}

TEST(Containers, BorrowedVectorIsOneColumn)
{
    int a[4] = {10, 20, 30, 40};
    TVector<int> v(a, 4);
    EXPECT_EQ(v.nrows(), 4);
    EXPECT_EQ(v.ncols(), 1);
    EXPECT_EQ(v.length(), 4);
    EXPECT_EQ(v(1), 10);
    EXPECT_EQ(v(4), 40);
    EXPECT_EQ(&v(3), &v(3, 1));
    // A p-vector and a 1 x p matrix over one array reach the same elements.
    TMatrix<int> row(a, 1, 4);
    for (int j = 1; j <= 4; ++j)
        EXPECT_EQ(&row(1, j), &v(j));
}

template <class T>
void expect_fill_bits(T value)
{
    T a[5];
    std::memset(a, 0x5a, sizeof a);
    TVector<T> v(a, 5);
    v = value;
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(std::memcmp(&a[i], &value, sizeof(T)), 0) << "element " << i;
    // The matrix fill covers all elements as well.
    std::memset(a, 0x5a, sizeof a);
    TMatrix<T> m(a, 1, 5);
    m = value;
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(std::memcmp(&a[i], &value, sizeof(T)), 0) << "element " << i;
}

TEST(Containers, FillCopiesTheBitsOfTheValue)
{
    expect_fill_bits(-0.0);
    expect_fill_bits(std::numeric_limits<double>::quiet_NaN());
    expect_fill_bits(-std::numeric_limits<double>::infinity());
    expect_fill_bits(std::numeric_limits<double>::denorm_min());
    expect_fill_bits(-7);
    expect_fill_bits(std::numeric_limits<int>::min());
}

TEST(Containers, FillOfZeroElementsWritesNothing)
{
    double sentinel[2] = {1.25, 2.5};
    TMatrix<double> m0(sentinel, 0, 2);
    TMatrix<double> m1(sentinel, 2, 0);
    TVector<double> v0(sentinel, 0);
    m0 = 9.0;
    m1 = 9.0;
    v0 = 9.0;
    EXPECT_EQ(sentinel[0], 1.25);
    EXPECT_EQ(sentinel[1], 2.5);
    // Negative shapes never reach the fill in the library, but must not write either.
    TMatrix<double> neg(sentinel, -1, 2);
    neg = 9.0;
    EXPECT_EQ(sentinel[0], 1.25);
}

TEST(Containers, OwningContainersAllocateAndReleaseThroughTheBase)
{
    // Run under the sanitizer build, a double release or a leak fails here.
    TMatrix<double>* m = new TVector<double>(1000);
    EXPECT_EQ(m->owner, 1);
    EXPECT_NE(m->elem, nullptr);
    *m = 3.0;
    EXPECT_EQ((*m)(1000, 1), 3.0);
    delete m;

    TMatrix<int>* empty = new TMatrix<int>(0, 5);
    EXPECT_EQ(empty->length(), 0);
    delete empty;
    TVector<int> local(0);
    EXPECT_EQ(local.length(), 0);
}

TEST(Containers, UnrepresentableOwningSizesRaiseBadAlloc)
{
    EXPECT_THROW(TMatrix<double>(-1, 3), std::bad_alloc);
    EXPECT_THROW(TMatrix<double>(1 << 16, 1 << 16), std::bad_alloc);
    EXPECT_THROW(TVector<int>(-5), std::bad_alloc);
}
