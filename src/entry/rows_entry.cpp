// Plain entry points of fitting and prediction for row-major sample
// matrices: the host's arrays are read where they lie, with no copy into
// column order.
#include "vesk_c.h"

#include "fit_rows.h"
#include "predict_rows.h"

extern "C" {

void dldarowswrap(const int* n, const int* p, const int* K, const double* x, const int* y,
                  double* means, double* vars, int* counts)
{
    dlda_rows(*n, *p, *K, x, y, means, vars, counts);
}

void dqdarowswrap(const int* n, const int* p, const int* K, const double* x, const int* y,
                  double* means, double* vars, int* counts)
{
    dqda_rows(*n, *p, *K, x, y, means, vars, counts);
}

void preddldarowswrap(const int* p, const int* K, const double* means, const double* vars,
                      const int* counts, const double* priors, const int* m, const double* x,
                      double* post)
{
    (void)counts;
    pred_dlda_rows(*p, *K, means, vars, priors, *m, x, post);
}

void preddqdarowswrap(const int* p, const int* K, const double* means, const double* vars,
                      const int* counts, const double* priors, const int* m, const double* x,
                      double* post)
{
    (void)counts;
    pred_dqda_rows(*p, *K, means, vars, priors, *m, x, post);
}

}  // extern "C"
