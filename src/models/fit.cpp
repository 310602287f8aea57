// Fitting of the diagonal linear and quadratic models.
//
// Sums run over the samples in index order, so every class's sum grows in
// the order its samples appear; the divisors are formed in integer
// arithmetic and converted; no division is guarded.
#include "dlda.h"
#include "dqda.h"

namespace {

// Shared by both models: clear the outputs, count, and form the class means
// of variable j.
void count_classes(TVector<int> const& labels, int n, TVector<int>& counts)
{
    for (int i = 1; i <= n; ++i)
        counts(labels(i)) += 1;
}

void class_means(TMatrix<double> const& train, TVector<int> const& labels, int n, int K, int j,
                 TMatrix<double>& means, TVector<int> const& counts)
{
    for (int i = 1; i <= n; ++i)
        means(labels(i), j) = means(labels(i), j) + train(i, j);
    for (int k = 1; k <= K; ++k)
        means(k, j) = means(k, j) / static_cast<double>(counts(k));
}

}  // namespace

void dlda(TMatrix<double> const& train, TVector<int> const& labels, TMatrix<double>& means,
          TVector<double>& vars, TVector<int>& counts)
{
    const int n = train.nrows();
    const int p = train.ncols();
    const int K = counts.length();

    means = 0.0;
    vars = 0.0;
    counts = 0;
    count_classes(labels, n, counts);

    const double df = static_cast<double>(n - K);
    for (int j = 1; j <= p; ++j) {
        class_means(train, labels, n, K, j, means, counts);
        double s = 0.0;
        for (int i = 1; i <= n; ++i) {
            const double d = train(i, j) - means(labels(i), j);
            s = s + d * d;
        }
        vars(j) = s / df;
    }
}

void dqda(TMatrix<double> const& train, TVector<int> const& labels, TMatrix<double>& means,
          TMatrix<double>& vars, TVector<int>& counts)
{
    const int n = train.nrows();
    const int p = train.ncols();
    const int K = counts.length();

    means = 0.0;
    vars = 0.0;
    counts = 0;
    count_classes(labels, n, counts);

    for (int j = 1; j <= p; ++j) {
        class_means(train, labels, n, K, j, means, counts);
        for (int i = 1; i <= n; ++i) {
            const int y = labels(i);
            const double d = train(i, j) - means(y, j);
            vars(y, j) = vars(y, j) + d * d;
        }
        for (int k = 1; k <= K; ++k)
            vars(k, j) = vars(k, j) / static_cast<double>(counts(k) - 1);
    }
}
