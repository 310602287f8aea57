/* Fits both diagonal models on a small data set through the plain entry
 * points and prints them, with the posteriors of two new samples. */
#include <stdio.h>

#include "vesk_c.h"

int main(void)
{
    /* Four samples of two variables, column by column; classes 1, 1, 2, 2. */
    const int n = 4, p = 2, K = 2, m = 2;
    const double x[8] = {1, 3, 2, 6, 0, 1, 5, 6};
    const int y[4] = {1, 1, 2, 2};
    double means[4], pooled[2], per_class[4];
    int counts[2];
    const double priors[2] = {0.5, 0.5};
    const double xnew[4] = {2, 5, 0.5, 5.5};
    double post[4];

    dldawrap(&n, &p, &K, x, y, means, pooled, counts);
    printf("class counts: %d %d\n", counts[0], counts[1]);
    for (int k = 0; k < K; ++k)
        printf("class %d means: %g %g\n", k + 1, means[k], means[k + K]);
    printf("linear model, pooled variances: %g %g\n", pooled[0], pooled[1]);
    preddldawrap(&p, &K, means, pooled, counts, priors, &m, xnew, post);
    for (int j = 0; j < m; ++j)
        printf("  sample (%g, %g): posteriors %.6f %.6f\n", xnew[j], xnew[j + m], post[j],
               post[j + m]);

    dqdawrap(&n, &p, &K, x, y, means, per_class, counts);
    for (int k = 0; k < K; ++k)
        printf("quadratic model, class %d variances: %g %g\n", k + 1, per_class[k],
               per_class[k + K]);
    preddqdawrap(&p, &K, means, per_class, counts, priors, &m, xnew, post);
    for (int j = 0; j < m; ++j)
        printf("  sample (%g, %g): posteriors %.6f %.6f\n", xnew[j], xnew[j + m], post[j],
               post[j + m]);
    return 0;
}
