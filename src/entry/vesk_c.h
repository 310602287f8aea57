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


/* ------------------------------------------------------------------------
 * The library's identity.
 *
 *   info        [3 int]         out: info[0] the version as
 *                               MAJOR * 10000 + MINOR * 100 + PATCH;
 *                               info[1], info[2] the source stamp, a hash
 *                               of the library's sources taken when it was
 *                               built (two 32-bit halves), so that a host
 *                               can tell a library built from other
 *                               sources of the same version.
 */
#define VESK_VERSION_MAJOR 0
#define VESK_VERSION_MINOR 2
#define VESK_VERSION_PATCH 0
#define VESK_VERSION_NUMBER \
    (VESK_VERSION_MAJOR * 10000 + VESK_VERSION_MINOR * 100 + VESK_VERSION_PATCH)
VESK_API void veskversionwrap(int* info);

/* ------------------------------------------------------------------------
 * The rules of a call, checked once, in the library.
 *
 * The entry points above trust their caller. veskcheckwrap tells a host,
 * before it calls them, whether a call is valid: nothing is written but
 * status, status[0] is VESK_OK for a valid call, else an error code, and
 * the rest names the argument at fault and the figures a message needs.
 * Hosts word the message themselves, with their own argument names.
 *
 *   what        [1 int]         in:  a sum of the VESK_CHECK_ parts below
 *   n, p, K     [1 int each]    in:  samples (new samples for
 *                               VESK_CHECK_PREDICTION), variables, classes
 *   y           [n int]         in:  class labels (read by VESK_CHECK_DATA
 *                               and VESK_CHECK_MODEL)
 *   priors      [K double]      in:  read by VESK_CHECK_PRIORS
 *   forced,     [p int each]    in:  read by VESK_CHECK_SELECTION
 *   excluded
 *   options     [VESK_NOPTIONS int] in: the run's options (VESK_OPT_ below;
 *                               VESK_CHECK_MODEL reads the model and loo)
 *   status      [VESK_NSTATUS int] out: code, argument, index, value, low,
 *                               high (VESK_STATUS_ below)
 * The options' ranges come first (when VESK_CHECK_MODEL or _SELECTION is
 * asked), then the parts in the order listed (VESK_CHECK_MODEL includes
 * VESK_CHECK_DATA), each in the order of its list; the first failure is
 * reported. The check allocates at most O(min(n, K)) ints; if that fails
 * the code is VESK_E_MEMORY.
 */
#define VESK_CHECK_DATA 1        /* n >= 0, p >= 0, K >= 1; n*p, K*p, n*K within
                                    32 bits; every label in 1..K; K <= n (more
                                    classes than samples leave one empty) */
#define VESK_CHECK_MODEL 2       /* n >= 1, K >= 2, p >= 1; every class as
                                    large as the model needs (linear 1,
                                    quadratic 2, one more each with loo);
                                    linear: n - K >= 1 (2 with loo) */
#define VESK_CHECK_PRIORS 4      /* every prior finite and >= 0, not all 0 */
#define VESK_CHECK_SELECTION 8   /* options within their ranges; no variable
                                    both forced and excluded; a fixed run
                                    F < c <= F + C (F forced, C free); no
                                    table asked for on several threads */
#define VESK_CHECK_PREDICTION 16 /* n >= 0, p >= 0, K >= 1; K*p, n*p, n*K
                                    within 32 bits */

#define VESK_STATUS_CODE 0
#define VESK_STATUS_ARGUMENT 1 /* VESK_ARG_ */
#define VESK_STATUS_INDEX 2    /* 1-based sample, class, variable or option */
#define VESK_STATUS_VALUE 3    /* the value found */
#define VESK_STATUS_LOW 4      /* the bounds it had to respect */
#define VESK_STATUS_HIGH 5
#define VESK_NSTATUS 6

#define VESK_ARG_N 1
#define VESK_ARG_P 2
#define VESK_ARG_K 3
#define VESK_ARG_Y 4
#define VESK_ARG_PRIORS 5
#define VESK_ARG_FORCED 6
#define VESK_ARG_EXCLUDED 7
#define VESK_ARG_OPTIONS 8

#define VESK_OK 0
#define VESK_E_DIMENSION 1   /* argument N, P or K: value below low */
#define VESK_E_SIZE 2        /* a product of two dimensions exceeds 2^31 - 1:
                                index VESK_SIZE_ (which product) */
#define VESK_E_LABEL 3       /* index: the sample, value: its label, low 1,
                                high K */
#define VESK_E_EMPTY_CLASS 4 /* K > n: index the first class without a
                                sample, value n, high K */
#define VESK_E_CLASSES 5     /* value: K, low 2 */
#define VESK_E_CLASS_SIZE 6  /* index: a class, value: its samples (0 for
                                an empty class), low: what the model needs */
#define VESK_E_DOF 7         /* linear model: value n - K, low what it needs */
#define VESK_E_PRIOR 8       /* index: a class whose prior is negative, NaN
                                or infinite */
#define VESK_E_PRIORS_ZERO 9 /* every prior is 0 */
#define VESK_E_OPTION 10     /* index: the option (VESK_OPT_ + 1), value, low,
                                high */
#define VESK_E_OVERLAP 11    /* index: a variable both forced and excluded */
#define VESK_E_STEPS 12      /* value: the step count, low F + 1, high F + C */
#define VESK_E_TABULATE 13   /* a table asked for with threads > 1 (the table
                                serves the library's own run): value threads */
#define VESK_E_MEMORY 14     /* (a run's status) memory ran out */
#define VESK_E_STOPPED 15    /* (a run's status) the host asked it to stop */
#define VESK_E_STATE 16      /* (a driven run's status) the state array does
                                not hold a run's state */

#define VESK_SIZE_NP 1
#define VESK_SIZE_KP 2
#define VESK_SIZE_NK 3

VESK_API void veskcheckwrap(const int* what, const int* n, const int* p, const int* K,
                            const int* y, const double* priors, const int* forced,
                            const int* excluded, const int* options, int* status);

/* ------------------------------------------------------------------------
 * Host-side figures that every host computes alike.
 *
 * Threads for a host's parallel work (the library itself starts none).
 *   requested   [1 int]         in:  n > 0: n threads; -1: every usable CPU;
 *                               -m: the usable CPUs less m - 1; 0 or below
 *                               -CPUs is invalid
 *   work        [1 int]         in:  the number of independent tasks
 *   threads     [2 int]         out: threads[0] the threads to use, at least
 *                               1, at most the work and twice the usable
 *                               CPUs; 0 when requested is invalid;
 *                               threads[1] the usable CPUs (this process's
 *                               affinity)
 */
VESK_API void veskthreadswrap(const int* requested, const int* work, int* threads);

/* Priors as a run takes them, summing to one.
 *   K           [1 int]
 *   counts      [K int]         in:  samples per class
 *   mode        [1 int]         in:  0 the class frequencies counts / n,
 *                               1 uniform 1 / K, 2 the given values scaled
 *                               by their largest, then divided by their sum
 *                               (so that values near the largest double do
 *                               not overflow)
 *   given       [K double]      in:  mode 2: finite, >= 0, not all 0
 *                               (VESK_CHECK_PRIORS); else not read
 *   priors      [K double]      out
 */
VESK_API void veskpriorswrap(const int* K, const int* counts, const int* mode,
                             const double* given, double* priors);

/* The smoothing added to every fitted variance: var_smoothing times the
 * largest population variance of x's columns, each computed as the mean
 * of the squared deviations from the column mean, both sums pairwise
 * (blocks of eight partial sums, halves of at most 128 values, pieces of
 * 8192 values), as numpy's
 * var computes a contiguous column; 0 when var_smoothing is 0 or p is 0;
 * NaN when a column's variance is NaN.
 *   n, p        [1 int each]
 *   x           [n*p double]    in:  n x p, column by column
 *   smoothing   [1 double]      in:  var_smoothing
 *   epsilon     [1 double]      out
 */
VESK_API void vesksmoothingwrap(const int* n, const int* p, const double* x,
                                const double* smoothing, double* epsilon);

/* ------------------------------------------------------------------------
 * The selection run: one loop for every host.
 *
 * Options, an array of VESK_NOPTIONS int:
 */
#define VESK_OPT_MODEL 0     /* 0 linear (vars 1 x p), 1 quadratic (K x p) */
#define VESK_OPT_CRITERION 1 /* 0 error count, 1 deviance */
#define VESK_OPT_TIES 2      /* error count: among the candidates of the
                                step's fewest errors, 0 the lowest index wins,
                                1 the lowest deviance (then the lowest index;
                                the first of them is taken when its deviance
                                is NaN, as the deviance criterion does); no
                                effect under the deviance criterion */
#define VESK_OPT_LOO 3       /* 0 or 1: leave-one-out correction */
#define VESK_OPT_TABULATE 4  /* 0 no table, 1 the table, 2 auto: the table
                                where the scans read it (the deviance
                                criterion, or the quadratic model with loo)
                                and it takes at most min(budget, 256 MiB),
                                never with threads > 1 */
#define VESK_OPT_STEPS 5     /* 0 automatic stopping; c > 0 a model of exactly
                                c variables, forced-in ones included */
#define VESK_OPT_THREADS 6   /* threads the host scans on: 1 for veskrunwrap */
#define VESK_NOPTIONS 7

/* What a run did, an array of VESK_NINFO int: */
#define VESK_INFO_STATUS 0     /* VESK_OK, VESK_E_MEMORY or VESK_E_STOPPED */
#define VESK_INFO_FORCED 1     /* F, the forced-in variables */
#define VESK_INFO_ADDED 2      /* variables the steps added */
#define VESK_INFO_STEPS 3      /* steps recorded: ADDED, plus one for a last
                                  step that added nothing, unless that step
                                  would have brought the model past p
                                  variables (there was none left to take) */
#define VESK_INFO_BASELINE 4   /* errors of the prior-only rule (the class of
                                  the first largest prior) */
#define VESK_INFO_REJECTED 5   /* automatic run: the best candidate of the last
                                  step, not added because it did not lower the
                                  error count (1-based), else 0 */
#define VESK_INFO_SHORT 6      /* 1: a fixed run ended short of c: no
                                  candidate could be taken */
#define VESK_INFO_AUTO_SIZE 7  /* the model size at which automatic stopping
                                  stops: the run's own in automatic mode; in a
                                  fixed run the size before its first step
                                  that did not lower the error count, -1 when
                                  every step lowered it */
#define VESK_INFO_INDEX_TIES 8 /* error count: the steps that took the
                                  lowest-numbered of several candidates as
                                  good as it (tied at the fewest errors, and
                                  with ties by deviance at the same deviance)
                                  when those errors were not fewer than
                                  before */
#define VESK_INFO_TABULATED 9  /* 1: the table was built */
#define VESK_INFO_PAST 10      /* 1: the run took a last step past p variables
                                  (none left to take), not counted in STEPS
                                  but recorded in slot STEPS */
#define VESK_NINFO 11

/* A whole selection run on the caller's thread.
 *   n, p, K, x, y, means, vars, counts, priors, forced, excluded
 *                               as for veskwrap; vars is 1 x p or K x p by
 *                               options[VESK_OPT_MODEL]
 *   options     [VESK_NOPTIONS int] in
 *   budget      [1 double]      in:  bytes the table may take under auto
 *   stop        [1 int]         in:  the run ends with VESK_E_STOPPED before
 *                               any step that begins while *stop is
 *                               non-zero; another thread of the host may set
 *                               it during the run (pass a zero otherwise)
 *   selected    [p int]         out: 1 for each variable of the final model
 *   order       [p int]         out: the variables of the final model in the
 *                               order they entered, 1-based: the forced-in
 *                               ones ascending, then one per step; 0 after
 *   errors      [p+1 double]    out: slot j: the error count of step j + 1
 *   deviances   [p+1 double]    out: its deviance (0 under the error count
 *                               with ties by index; with ties by deviance the
 *                               deviance of the candidate taken)
 *   path        [p+1 int]       out: its best candidate (1-based), also when
 *                               an automatic run then rejects it; 0 where the
 *                               step found none
 *   info        [VESK_NINFO int] out
 * The choice, the records and the stopping rules are those of veskpathwrap
 * (a fixed run ends short where no candidate is left); only the records'
 * layout differs: step j + 1 in slot j, after the forced-in variables.
 * Check the call with veskcheckwrap (VESK_CHECK_DATA, _PRIORS and
 * _SELECTION at least) first. On memory exhaustion or a stop, info holds
 * the status, selected and order are all 0 and the records are not
 * meaningful (after memory ran out, info[VESK_INFO_TABULATED] says whether
 * the run took the table); everything the run allocated has been
 * released. */
VESK_API void veskrunwrap(const int* n, const int* p, const int* K, const double* x, const int* y,
                          const double* means, const double* vars, const int* counts,
                          const double* priors, const int* forced, const int* excluded,
                          const int* options, const double* budget, const int* stop,
                          int* selected, int* order, double* errors, double* deviances,
                          int* path, int* info);

/* The same run driven by the host, which holds the data (threads,
 * processes, machines): the library decides, the host scans and absorbs.
 * The host keeps the run's scores S (n x K) and splits the variables into
 * column blocks in ascending order, each with its own columns and fitted
 * arrays (a block's fit equals its columns of the whole fit).
 *
 *   veskbeginwrap writes the seeds of S and begins the run; then the host
 *   calls vesknextwrap, with nblocks = 0 the first time, and does what
 *   action says until it says VESK_ACT_DONE:
 *     VESK_ACT_ABSORB: add variable action[1] (1-based) to S, as
 *       veskabsorbwrap does, then call vesknextwrap with nblocks = 0;
 *     VESK_ACT_SCAN: scan every block at the current S with veskblockwrap
 *       (skip = the block's slice of selected), then call vesknextwrap with
 *       the blocks' summaries in column order.
 * The outputs are those of veskrunwrap, bit for bit, however the columns
 * are split. Only the state, the outputs and the summaries are read
 * between calls; nothing is allocated.
 *
 *   n, p, K, y, priors, forced, excluded, options  as for veskrunwrap
 *   state       [VESK_STATE_LEN double] out: the run's state
 *   seeds       [K double]      out: S(i, k) = seeds[k] in every row i
 *   selected, order, errors, deviances, path, info  out: as for
 *                               veskrunwrap; they and state are passed to
 *                               every later vesknextwrap of the run
 */
#define VESK_STATE_LEN 32
#define VESK_SUMMARY_INTS 6
#define VESK_SUMMARY_DOUBLES 2
#define VESK_ACT_DONE 0
#define VESK_ACT_ABSORB 1
#define VESK_ACT_SCAN 2
VESK_API void veskbeginwrap(const int* n, const int* p, const int* K, const int* y,
                            const double* priors, const int* options, double* state,
                            double* seeds, int* selected, int* order, double* errors,
                            double* deviances, int* path, int* info);

/*   forced, excluded [p int each] in: as given to veskbeginwrap
 *   nblocks     [1 int]         in:  summaries given (0 after an absorb)
 *   isum        [nblocks*VESK_SUMMARY_INTS int]       in: the blocks'
 *   dsum        [nblocks*VESK_SUMMARY_DOUBLES double] in: summaries
 *   stop        [1 int]         in:  as for veskrunwrap
 *   action      [2 int]         out: VESK_ACT_, and the variable to absorb
 */
VESK_API void vesknextwrap(const int* forced, const int* excluded, const int* nblocks,
                           const int* isum, const double* dsum, const int* stop, double* state,
                           int* selected, int* order, double* errors, double* deviances,
                           int* path, int* info, int* action);

/* One block's summary of a step, what vesknextwrap needs of it.
 *   n, q, K, x, y, means, vars, counts  the block, as for veskscanwrap
 *   S           [n*K double]    in:  the run's scores
 *   skip        [q int]         in:  non-zero: not a candidate
 *   options     [VESK_NOPTIONS int] in: the run's options
 *   start       [1 int]         in:  0-based column of the block's first
 *                               variable in the whole matrix
 *   isum        [VESK_SUMMARY_INTS int]     out
 *   dsum        [VESK_SUMMARY_DOUBLES double] out
 * Allocates O(n + K + q). Failure: if memory runs out, isum[0] is -3. */
VESK_API void veskblockwrap(const int* n, const int* q, const int* K, const double* x,
                            const int* y, const double* means, const double* vars,
                            const int* counts, const double* S, const int* skip,
                            const int* options, const int* start, int* isum, double* dsum);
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

/* ------------------------------------------------------------------------
 * Class scores of new samples: what preddldawrap and preddqdawrap compute
 * before they normalise, so that a host can form the logarithm of the
 * posteriors (log-softmax) where the posteriors themselves underflow.
 *
 * scoredldawrap, scoredqdawrap: arguments as preddldawrap and preddqdawrap,
 * except
 *   scores   [m*K double]  out: m x K, (j, k) = ln prior(k) - 0.5 * (the
 *                               sum over the variables, in order, of
 *                               d * d / var, plus ln var under the quadratic
 *                               model; d = x(j, v) - mean(k, v)), the value
 *                               that prediction normalises, bit for bit
 * The posteriors are exp(s - mx) / total row by row, mx the row's first
 * largest score (a NaN in column 1 stays it), total the sum of the
 * exponentials in class order; ln posterior = (s - mx) - ln(total). A
 * negative dimension acts as zero. Allocates nothing. */
VESK_API void scoredldawrap(const int* p, const int* K, const double* means, const double* vars,
                            const int* counts, const double* priors, const int* m,
                            const double* x, double* scores);
VESK_API void scoredqdawrap(const int* p, const int* K, const double* means, const double* vars,
                            const int* counts, const double* priors, const int* m,
                            const double* x, double* scores);

#ifdef __cplusplus
}
#endif

#endif
