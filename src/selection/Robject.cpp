#include "Robject.h"

#include <cstdint>
#include <new>

namespace {

// Number of table entries, n*p*K. Throws std::bad_alloc before anything is
// allocated when a dimension is negative or n*p*K (or its byte count) does
// not fit the address space.
std::size_t table_entries(int n, int p, int K)
{
    if (n < 0 || p < 0 || K < 0)
        throw std::bad_alloc();
    std::size_t np = 0;
    std::size_t npk = 0;
    if (__builtin_mul_overflow(static_cast<std::size_t>(n), static_cast<std::size_t>(p), &np) ||
        __builtin_mul_overflow(np, static_cast<std::size_t>(K), &npk) ||
        npk > static_cast<std::size_t>(PTRDIFF_MAX) / sizeof(double))
        throw std::bad_alloc();
    return npk;
}

// value and RddaCompute are defined in the header so that the selection
// driver inlines them; taking their addresses here makes this file emit
// the exported out-of-line copies for outside callers.
[[maybe_unused]] __attribute__((used)) double (Robject::*const keep_value)(int, int, int) =
    &Robject::value;
[[maybe_unused]] __attribute__((used)) double (Robject::*const keep_compute)(int, int, int, int,
                                                                             double) =
    &Robject::RddaCompute;

}  // namespace

Robject::Robject(const TMatrix<double>& train_, const TVector<int>& labels_,
                 const TMatrix<double>& means_, const TMatrix<double>& variances_,
                 const TVector<int>& counts_, bool tabulate, bool loo_)
    : train(train_), labels(labels_), means(means_), variances(variances_), counts(counts_),
      table(nullptr), nsamp(train_.nrows()), nvar(train_.ncols()), nclass(counts_.length()),
      dfpool(nsamp - nclass), dfloo(nsamp - nclass - 1), pooled(variances_.nrows() == 1),
      tabulated(false), loo(loo_)
{
    if (!tabulate)
        return;
    table = new double[table_entries(nsamp, nvar, nclass)];
    double* out = table;
    for (int i = 1; i <= nsamp; ++i) {
        const int y = labels(i);
        const int ny = counts(y);
        const double c = static_cast<double>(ny) / static_cast<double>(ny - 1);
        for (int v = 1; v <= nvar; ++v)
            for (int k = 1; k <= nclass; ++k)
                *out++ = RddaCompute(i, v, k, y, c);
    }
    tabulated = true;
}

Robject::~Robject()
{
    if (tabulated)
        delete[] table;
}
