/* VESK: diagonal discriminant analysis, plain C entry points.
 *
 * Every argument is the address of the first element of a host array: a
 * dimension, flag or option is an array of one element. Integers are 32-bit
 * signed (int), reals 64-bit IEEE (double). Matrices are stored column by
 * column: element (i, j) of an r-row matrix lies at offset
 * (i - 1) + (j - 1) * r. Class labels are the integers 1..K. Every function
 * writes its results into arrays the caller allocated and returns nothing.
 *
 * Below, n is the number of training samples, p of variables, K of classes
 * and m of new samples.
 *
 * Nothing is validated: the caller guarantees that each array holds at
 * least the number of elements given, that every label lies in 1..K and
 * that the dimensions are non-negative (prediction treats a negative
 * dimension as zero). Degenerate data (empty classes, classes of one sample,
 * zero variances or priors) are not errors: they yield IEEE infinities,
 * NaNs or signed zeros in the results.
 *
 * Threads: every call runs on the caller's thread and may run concurrently
 * with calls on other threads, given disjoint output arrays (inputs may be
 * shared). A selection call (veskwrap or veskpathwrap) keeps its run's state
 * per thread, so selections on different threads are independent and each
 * gives what it gives alone, bit for bit.
 * The step pieces (veskscanwrap, veskabsorbwrap) keep no state at all.
 */
#ifndef VESK_C_H
#define VESK_C_H

#include "vesk_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Fit of the diagonal linear model.
 *   n, p, K  [1 int each]  dimensions
 *   x        [n*p double]  in:  training matrix, n x p
 *   y        [n int]       in:  class labels, 1..K
 *   means    [K*p double]  out: K x p, (k, j) = mean of variable j in class k
 *   vars     [p double]    out: pooled variance of each variable,
 *                               within-class sum of squares / (n - K)
 *   counts   [K int]       out: samples per class
 * Every element of means, vars and counts is overwritten. */
VESK_API void dldawrap(const int* n, const int* p, const int* K, const double* x, const int* y,
                       double* means, double* vars, int* counts);

/* Fit of the diagonal quadratic model. Arguments as dldawrap, except
 *   vars     [K*p double]  out: K x p, (k, j) = variance of variable j in
 *                               class k, class sum of squares / (n_k - 1) */
VESK_API void dqdawrap(const int* n, const int* p, const int* K, const double* x, const int* y,
                       double* means, double* vars, int* counts);

/* Posterior class probabilities under the diagonal linear model.
 *   p, K     [1 int each]  dimensions
 *   means    [K*p double]  in:  K x p class means, as dldawrap writes them
 *   vars     [p double]    in:  pooled variances, as dldawrap writes them
 *   counts   [K int]       in:  never read (present for the host's layout)
 *   priors   [K double]    in:  prior of each class; need not sum to one
 *   m        [1 int]       in:  number of new samples
 *   x        [m*p double]  in:  new samples, m x p
 *   post     [m*K double]  out: m x K, (j, k) = posterior of class k for
 *                               sample j; rows sum to one when finite
 * Allocates nothing. A zero prior gives 0; all priors zero, a zero variance
 * or a NaN among a row's inputs give a row of NaN. */
VESK_API void preddldawrap(const int* p, const int* K, const double* means, const double* vars,
                           const int* counts, const double* priors, const int* m, const double* x,
                           double* post);

/* Posterior class probabilities under the diagonal quadratic model.
 * Arguments as preddldawrap, except
 *   vars     [K*p double]  in:  K x p per-class variances, as dqdawrap
 *                               writes them */
VESK_API void preddqdawrap(const int* p, const int* K, const double* means, const double* vars,
                           const int* counts, const double* priors, const int* m, const double* x,
                           double* post);

/* Forward stepwise selection of variables.
 *   n, p, K     [1 int each]    dimensions
 *   x           [n*p double]    in:  training matrix, n x p
 *   y           [n int]         in:  class labels, 1..K
 *   means       [K*p double]    in:  class means, K x p (from a fit)
 *   vars        [p or K*p double] in: 1 x p pooled variances when *pooled
 *                               is non-zero (linear model), else K x p
 *   counts      [K int]         in:  class counts (from the same fit)
 *   priors      [K double]      in:  class priors
 *   forced      [p int]         in:  non-zero puts the variable in the model
 *                               before the search
 *   excluded    [p int]         in:  non-zero keeps it out of the search
 *   selected    [p int]         out: 1 for each variable of the final model
 *                               (excluded variables always end as 0)
 *   pooled      [1 int]         in:  non-zero: linear model
 *   deviance    [1 int]         in:  non-zero: choose by deviance, else by
 *                               error count
 *   tabulate    [1 int]         in:  non-zero: precompute all n*p*K
 *                               contributions (8*n*p*K bytes)
 *   loo         [1 int]         in:  non-zero: leave-one-out correction
 *   steps       [1 int]         in:  c > 0: a model of exactly c variables,
 *                               forced-in ones included (the caller keeps
 *                               F < c <= F + C, F forced in, C free; a run
 *                               that breaks this ends where no variable can
 *                               be added); c <= 0: stop as soon as the best
 *                               candidate does not lower the error count
 *   errors      [G double]      out: error count of the step that brings the
 *                               model to j variables, in slot j
 *   deviances   [G double]      out: deviance of that step (0 under the
 *                               error-count criterion)
 * G is |c|, or 1 when c is 0 or INT_MIN. Both records are zeroed; slots
 * 1..F and slots beyond the last step stay 0.
 *
 * Failure: if memory runs out (for instance for the table), every element
 * of selected is 0 and slot 1 of both records holds NaN. A finished run
 * never records NaN as an error count, so errors[0] != errors[0] is the
 * failure test. Everything the run allocated has been released. */
VESK_API void veskwrap(const int* n, const int* p, const int* K, const double* x, const int* y,
                       const double* means, const double* vars, const int* counts,
                       const double* priors, const int* forced, const int* excluded, int* selected,
                       const int* pooled, const int* deviance, const int* tabulate, const int* loo,
                       const int* steps, double* errors, double* deviances);

/* As veskwrap, with one more output:
 *   path        [G int]         out: slot j holds the best candidate (1..p)
 *                               of the step that records slot j, also when
 *                               an automatic run then rejects it; 0 where
 *                               the step found none and in slots no step
 *                               wrote. On failure every slot is 0. */
VESK_API void veskpathwrap(const int* n, const int* p, const int* K, const double* x, const int* y,
                           const double* means, const double* vars, const int* counts,
                           const double* priors, const int* forced, const int* excluded,
                           int* selected, const int* pooled, const int* deviance,
                           const int* tabulate, const int* loo, const int* steps, double* errors,
                           double* deviances, int* path);

/* The step pieces: a host that drives the selection itself (over threads,
 * processes or machines) splits the variables into column blocks, each
 * with its own training columns and fitted model arrays (the fit is per
 * column, so a block's fit equals its columns of the whole fit), keeps the
 * run's score matrix S (n x K, seeded with -2 ln(prior_k) in every row)
 * and per step scans every block, takes the chosen variable by the rules
 * below and absorbs it into S.
 *
 * Candidate figures of one step for a block of p columns.
 *   n, p, K     [1 int each]    dimensions (p: the block's columns)
 *   x           [n*p double]    in:  the block's training columns
 *   y           [n int]         in:  class labels, 1..K
 *   means       [K*p double]    in:  the block's class means
 *   vars        [p or K*p double] in: its variances, as for veskwrap
 *   counts      [K int]         in:  class counts
 *   S           [n*K double]    in:  the run's scores at this step
 *   skip        [p int]         in:  non-zero: not a candidate (in the
 *                               model or excluded)
 *   pooled, deviance, loo [1 int each] in: as for veskwrap
 *   errors      [p int]         out: error count of each candidate, exactly
 *                               as the run computes it; -1 where skip is set
 *   deviances   [p double]      out: 0 under the error criterion; under the
 *                               deviance criterion the exact deviance, or,
 *                               where errors is -2, a lower bound of it
 *                               strictly above the exact deviance of another
 *                               candidate of the block (the filter proves
 *                               the candidate is not the smallest, and its
 *                               exact figures are not computed)
 * The run's choice over all blocks in variable order: by error count, the
 * first candidate with the fewest errors if they are fewer than n (else
 * none); by deviance, the first candidate if its deviance is NaN, else the
 * first candidate of the smallest non-NaN deviance (else none; the step
 * then keeps the previous step's error count and deviance).
 * Allocates O(n + K) doubles. Failure: if memory runs out, every element
 * of errors is -3 and every deviance NaN; a finished scan never writes -3. */
VESK_API void veskscanwrap(const int* n, const int* p, const int* K, const double* x,
                           const int* y, const double* means, const double* vars,
                           const int* counts, const double* S, const int* skip,
                           const int* pooled, const int* deviance, const int* loo, int* errors,
                           double* deviances);

/* Absorbs variable v of a block into S as the run absorbs a chosen or
 * forced-in variable: S(i, k) = S(i, k) + its contribution to sample i for
 * class k.
 *   n, p, K, x, y, means, vars, counts, pooled, loo  as for veskscanwrap
 *   v           [1 int]         in:  the variable, 1..p of the block
 *   S           [n*K double]    in/out: the run's scores
 * Allocates nothing. */
VESK_API void veskabsorbwrap(const int* n, const int* p, const int* K, const double* x,
                             const int* y, const double* means, const double* vars,
                             const int* counts, const int* pooled, const int* loo, const int* v,
                             double* S);

/* The vector level of the kernels (fit, prediction, selection). Every
 * level gives the same bits; a lower one is for comparing them and for
 * timing.
 *   level       [1 int]         in:  -1 (or any negative value): only report;
 *                                    0 baseline ISA, 1 AVX2, 2 AVX-512 (F,
 *                                    DQ, BW and VL; a larger value means 2):
 *                                    the level asked for
 *                               out: the level in use, min(asked, the
 *                                    highest the processor has)
 * The level asked for holds for every later call on every thread, until
 * the next call that asks; without one the kernels run at the highest
 * level the processor has. Allocates nothing. */
VESK_API void veskisawrap(int* level);

/* Row-major sample matrices. The fitting and prediction entry points above
 * take the training matrix and the new samples column by column; these four
 * take them row by row, one sample after another: element (i, j) of an
 * r x c matrix at offset (i - 1) * c + (j - 1). Every other argument, the
 * model arrays and the posteriors included, is laid out as above, and the
 * results are bit for bit those of the column-major entry point on the same
 * matrix stored column by column (a NaN that two NaN operands produce may
 * carry the other one's payload). Nothing is allocated.
 *
 * dldarowswrap, dqdarowswrap: arguments as dldawrap and dqdawrap, except
 *   x        [n*p double]  in:  training matrix, n x p, row by row */
VESK_API void dldarowswrap(const int* n, const int* p, const int* K, const double* x,
                           const int* y, double* means, double* vars, int* counts);
VESK_API void dqdarowswrap(const int* n, const int* p, const int* K, const double* x,
                           const int* y, double* means, double* vars, int* counts);

/* preddldarowswrap, preddqdarowswrap: arguments as preddldawrap and
 * preddqdawrap, except
 *   x        [m*p double]  in:  new samples, m x p, row by row
 * post stays m x K column by column. A negative dimension acts as zero. */
VESK_API void preddldarowswrap(const int* p, const int* K, const double* means,
                               const double* vars, const int* counts, const double* priors,
                               const int* m, const double* x, double* post);
VESK_API void preddqdarowswrap(const int* p, const int* K, const double* means,
                               const double* vars, const int* counts, const double* priors,
                               const int* m, const double* x, double* post);

#ifdef __cplusplus
}
#endif

#endif
