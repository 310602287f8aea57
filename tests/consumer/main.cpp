// Fits the linear model through the typed layer and the quadratic one
// through the C entry point of an installed VESK.
#include <vesk/dlda.h>
#include <vesk/vesk_c.h>

#include <cstdio>

int main()
{
    double x[4] = {1, 3, 2, 6};
    int y[4] = {1, 1, 2, 2};
    double means[2], var[1], qvar[2];
    int counts[2];
    {
        const TMatrix<double> train(x, 4, 1);
        const TVector<int> labels(y, 4);
        TMatrix<double> m(means, 2, 1);
        TVector<double> v(var, 1);
        TVector<int> n(counts, 2);
        dlda(train, labels, m, v, n);
    }
    const int n = 4, p = 1, K = 2;
    dqdawrap(&n, &p, &K, x, y, means, qvar, counts);
    std::printf("%g %g %g %g %g\n", means[0], means[1], var[0], qvar[0], qvar[1]);
    return (var[0] == 5 && qvar[0] == 2 && qvar[1] == 8) ? 0 : 1;
}
