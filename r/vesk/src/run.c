/* The selection run for R: veskrunwrap on a worker thread, so that R
 * stays responsive. The R thread waits on the worker and polls for
 * a user interrupt every 50 ms; on an interrupt it sets the run's stop flag
 * (the run ends before its next step), joins the worker and lets the
 * interrupt go on. The worker touches no R object, only the arrays that the
 * R thread keeps protected until the join. */
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <R.h>
#include <Rinternals.h>

#include "glue.h"
#include "vesk_c.h"

struct run_job {
    int n, p, K;
    const double *x, *means, *vars, *priors, *budget;
    const int *y, *counts, *forced, *excluded, *options;
    int *selected, *order, *path, *info;
    double *errors, *deviances;
    int stop;
    int done;
    pthread_t thread;
    pthread_mutex_t lock;
    pthread_cond_t finished;
};

static void run_now(struct run_job* j)
{
    veskrunwrap(&j->n, &j->p, &j->K, j->x, j->y, j->means, j->vars, j->counts, j->priors,
                j->forced, j->excluded, j->options, j->budget, &j->stop, j->selected, j->order,
                j->errors, j->deviances, j->path, j->info);
}

static void* worker(void* arg)
{
    struct run_job* j = arg;
    run_now(j);
    pthread_mutex_lock(&j->lock);
    j->done = 1;
    pthread_cond_signal(&j->finished);
    pthread_mutex_unlock(&j->lock);
    return NULL;
}

/* Waits for the worker; R_CheckUserInterrupt may jump out of here. */
static SEXP wait_for_run(void* arg)
{
    struct run_job* j = arg;
    for (;;) {
        struct timespec until;
        clock_gettime(CLOCK_MONOTONIC, &until);
        until.tv_nsec += 50 * 1000 * 1000;
        if (until.tv_nsec >= 1000000000L) {
            until.tv_sec += 1;
            until.tv_nsec -= 1000000000L;
        }
        pthread_mutex_lock(&j->lock);
        int rc = 0;
        while (!j->done && rc != ETIMEDOUT)
            rc = pthread_cond_timedwait(&j->finished, &j->lock, &until);
        const int done = j->done;
        pthread_mutex_unlock(&j->lock);
        if (done)
            return R_NilValue;
        R_CheckUserInterrupt();
    }
}

/* Always reached, by a normal return or by a jump: the worker must be gone
 * before R may release the arrays it writes. */
static void end_run(void* arg, Rboolean jump)
{
    struct run_job* j = arg;
    if (!jump) {
        pthread_join(j->thread, NULL);
        return;
    }
    __atomic_store_n(&j->stop, 1, __ATOMIC_RELAXED);
    pthread_join(j->thread, NULL);
    pthread_mutex_destroy(&j->lock);
    pthread_cond_destroy(&j->finished);
}

/* Starts the worker with every signal blocked, so that signals (SIGINT
 * among them) reach the R thread. Returns 0 when it started. */
static int start_worker(struct run_job* j)
{
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    const int rc = pthread_create(&j->thread, NULL, worker, j);
    pthread_sigmask(SIG_SETMASK, &old, NULL);
    return rc;
}

SEXP vesk_run(SEXP x, SEXP y, SEXP means, SEXP vars, SEXP counts, SEXP priors, SEXP forced,
              SEXP excluded, SEXP options, SEXP budget)
{
    int n, p;
    matrix_dims(x, "x", &n, &p);
    const int K = LENGTH(counts);
    require(y, INTSXP, n, "y");
    require(means, REALSXP, (R_xlen_t)K * p, "means");
    require(options, INTSXP, VESK_NOPTIONS, "options");
    const int quadratic = INTEGER(options)[VESK_OPT_MODEL] != 0;
    require(vars, REALSXP, quadratic ? (R_xlen_t)K * p : p, "vars");
    require(counts, INTSXP, K, "counts");
    require(priors, REALSXP, K, "priors");
    require(forced, INTSXP, p, "forced");
    require(excluded, INTSXP, p, "excluded");
    require(budget, REALSXP, 1, "budget");

    const char* names[] = {"selected", "order", "errors", "deviances", "path", "info", ""};
    SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
    SET_VECTOR_ELT(out, 0, Rf_allocVector(INTSXP, p));
    SET_VECTOR_ELT(out, 1, Rf_allocVector(INTSXP, p));
    SET_VECTOR_ELT(out, 2, Rf_allocVector(REALSXP, (R_xlen_t)p + 1));
    SET_VECTOR_ELT(out, 3, Rf_allocVector(REALSXP, (R_xlen_t)p + 1));
    SET_VECTOR_ELT(out, 4, Rf_allocVector(INTSXP, (R_xlen_t)p + 1));
    SET_VECTOR_ELT(out, 5, Rf_allocVector(INTSXP, VESK_NINFO));

    struct run_job j = {0};
    j.n = n;
    j.p = p;
    j.K = K;
    j.x = REAL(x);
    j.y = INTEGER(y);
    j.means = REAL(means);
    j.vars = REAL(vars);
    j.counts = INTEGER(counts);
    j.priors = REAL(priors);
    j.forced = INTEGER(forced);
    j.excluded = INTEGER(excluded);
    j.options = INTEGER(options);
    j.budget = REAL(budget);
    j.selected = INTEGER(VECTOR_ELT(out, 0));
    j.order = INTEGER(VECTOR_ELT(out, 1));
    j.errors = REAL(VECTOR_ELT(out, 2));
    j.deviances = REAL(VECTOR_ELT(out, 3));
    j.path = INTEGER(VECTOR_ELT(out, 4));
    j.info = INTEGER(VECTOR_ELT(out, 5));

    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&j.finished, &attr);
    pthread_condattr_destroy(&attr);
    pthread_mutex_init(&j.lock, NULL);
    if (start_worker(&j) == 0) {
        SEXP cont = PROTECT(R_MakeUnwindCont());
        R_UnwindProtect(wait_for_run, &j, end_run, &j, cont);
        UNPROTECT(1);
    } else {
        run_now(&j);  /* no thread to be had: the run cannot be interrupted */
    }
    pthread_mutex_destroy(&j.lock);
    pthread_cond_destroy(&j.finished);
    UNPROTECT(1);
    return out;
}
