// TVector<T>: a column vector, that is an n x 1 TMatrix<T>, with one
// 1-based index. Borrowing and owning as TMatrix; element i lives at
// elem[i-1].
#ifndef VESK_TVECTOR_H
#define VESK_TVECTOR_H

#include "TMatrix.h"

template <class T>
class VESK_API TVector : public TMatrix<T> {
public:
    TVector(T* storage, int n);
    explicit TVector(int n);
    ~TVector() override;

    TVector(const TVector&) = delete;
    TVector& operator=(const TVector&) = delete;

    // Fill: writes value into all n elements.
    void operator=(const T& value);

    using TMatrix<T>::operator();
    // Bring the dependent base's shape into scope for the index checks.
    using TMatrix<T>::nr;
    using TMatrix<T>::nc;

    T& operator()(int i)
    {
        VESK_CHECK_INDEX(i, 1);
        return this->elem[i - 1];
    }
    const T& operator()(int i) const
    {
        VESK_CHECK_INDEX(i, 1);
        return this->elem[i - 1];
    }
};

template <class T>
TVector<T>::TVector(T* storage, int n) : TMatrix<T>(storage, n, 1)
{
}

template <class T>
TVector<T>::TVector(int n) : TMatrix<T>(n, 1)
{
}

template <class T>
TVector<T>::~TVector() = default;

template <class T>
void TVector<T>::operator=(const T& value)
{
    TMatrix<T>::operator=(value);
}

// Instantiated and exported by the library for these element types.
extern template class TVector<double>;
extern template class TVector<int>;

#endif
