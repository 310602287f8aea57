// TMatrix<T>: dense column-major matrix with 1-based (row, column) access.
//
// A matrix either borrows storage (TMatrix(T*, nrows, ncols)), which must
// cover nrows*ncols elements and outlive the container, or owns an array it
// allocated itself (TMatrix(nrows, ncols)), released by the destructor.
// Element (i, j) lives at elem[(i-1) + (j-1)*nr]. Containers are never
// copied; pass them by reference.
//
// The accessors check nothing in a release build (NDEBUG): they sit in the
// innermost loops. Without NDEBUG they abort with a message naming the
// index and the shape.
#ifndef VESK_TMATRIX_H
#define VESK_TMATRIX_H

#include "vesk_export.h"

#include <climits>
#include <new>

#ifndef NDEBUG
#include <cstdio>
#include <cstdlib>
#endif

namespace vesk_detail {
// Element count of an owning container: sizes that are negative or whose
// product does not fit an int cannot be allocated.
inline int owned_count(int nrows, int ncols)
{
    const long long count = static_cast<long long>(nrows) * static_cast<long long>(ncols);
    if (nrows < 0 || ncols < 0 || count > INT_MAX)
        throw std::bad_alloc();
    return static_cast<int>(count);
}
}  // namespace vesk_detail

#ifndef NDEBUG
namespace vesk_detail {
[[noreturn]] inline void index_abort(const char* what, int i, int j, int nr, int nc)
{
    std::fprintf(stderr, "vesk: %s index (%d, %d) out of range for a %d x %d container\n",
                 what, i, j, nr, nc);
    std::abort();
}
}  // namespace vesk_detail
#define VESK_CHECK_INDEX(i, j) \
    do { \
        if ((i) < 1 || (i) > nr || (j) < 1 || (j) > nc) \
            vesk_detail::index_abort("matrix", (i), (j), nr, nc); \
    } while (0)
#else
#define VESK_CHECK_INDEX(i, j) ((void)0)
#endif

template <class T>
class VESK_API TMatrix {
public:
    // Set once by the constructor, never changed afterwards.
    T* const elem;    // first element of the storage
    const int nr;     // rows
    const int nc;     // columns
    const int owner;  // 1: storage allocated here and released by the destructor
    const int nelem;  // nr * nc

    // Borrows storage of at least nrows*ncols elements; allocates nothing.
    TMatrix(T* storage, int nrows, int ncols);
    // Allocates nrows*ncols uninitialised elements. Throws std::bad_alloc if
    // the count is negative, does not fit an int, or cannot be allocated.
    TMatrix(int nrows, int ncols);
    virtual ~TMatrix();

    TMatrix(const TMatrix&) = delete;
    TMatrix& operator=(const TMatrix&) = delete;

    // Fill: writes value into every element in storage order.
    void operator=(const T& value);

    T& operator()(int i, int j)
    {
        VESK_CHECK_INDEX(i, j);
        return elem[(i - 1) + (j - 1) * nr];
    }
    const T& operator()(int i, int j) const
    {
        VESK_CHECK_INDEX(i, j);
        return elem[(i - 1) + (j - 1) * nr];
    }
    int index(int i, int j) const { return (i - 1) + (j - 1) * nr; }
    int nrows() const { return nr; }
    int ncols() const { return nc; }
    int length() const { return nelem; }
};

template <class T>
TMatrix<T>::TMatrix(T* storage, int nrows, int ncols)
    : elem(storage), nr(nrows), nc(ncols), owner(0), nelem(nrows * ncols)
{
}

template <class T>
TMatrix<T>::TMatrix(int nrows, int ncols)
    : elem(new T[vesk_detail::owned_count(nrows, ncols)]), nr(nrows), nc(ncols), owner(1),
      nelem(nrows * ncols)
{
}

template <class T>
TMatrix<T>::~TMatrix()
{
    if (owner && elem)
        delete[] elem;
}

template <class T>
void TMatrix<T>::operator=(const T& value)
{
    for (int i = 0; i < nelem; ++i)
        elem[i] = value;
}

// Instantiated and exported by the library for these element types.
extern template class TMatrix<double>;
extern template class TMatrix<int>;

#endif
