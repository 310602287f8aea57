# Calls of the library's entry points and of the package's .Call routines.
# Every argument reaching them has the type and length the entry point
# reads; the rules of a call are checked first by check_call() (rules.R).

# The fit with means and variances named by classes and x's columns, and
# whether all are finite and how many variables have a variance <= 0.
native_fit <- function(x, codes, classes, quadratic) {
  .Call(C_vesk_fit, x, codes, length(classes), quadratic, classes)
}

native_predict <- function(means, vars, prior, newx, quadratic) {
  K <- length(prior)
  p <- ncol(newx)
  m <- nrow(newx)
  r <- if (quadratic) {
    .C(C_preddqdawrap, as.integer(p), as.integer(K), means, vars, integer(K), prior,
       as.integer(m), newx, post = double(m * K), NAOK = TRUE)
  } else {
    .C(C_preddldawrap, as.integer(p), as.integer(K), means, vars, integer(K), prior,
       as.integer(m), newx, post = double(m * K), NAOK = TRUE)
  }
  matrix(r$post, nrow = m)
}

# The status of veskcheckwrap for the parts in what; arrays the parts do
# not read may be empty.
native_check <- function(what, n, p, K, y = integer(0), priors = double(0),
                         forced = integer(0), excluded = integer(0),
                         options = integer(.n_options)) {
  .C(C_veskcheckwrap, as.integer(what), as.integer(n), as.integer(p), as.integer(K),
     c(as.integer(y), 0L), c(as.numeric(priors), 0), c(as.integer(forced), 0L),
     c(as.integer(excluded), 0L), as.integer(options), status = integer(.n_status),
     NAOK = TRUE)$status
}

# Priors summing to one: mode 0 the class frequencies, 1 uniform, 2 the
# given values (checked first), scaled so that huge values do not overflow.
native_priors <- function(counts, mode, given = double(length(counts))) {
  K <- length(counts)
  .C(C_veskpriorswrap, as.integer(K), as.integer(counts), as.integer(mode),
     as.numeric(given), priors = double(K))$priors
}

# Threads (here: processes) for a request and the work there is; 0 for an
# invalid request. Also the usable CPUs.
native_threads <- function(requested, work) {
  r <- .C(C_veskthreadswrap, as.integer(requested), as.integer(work), threads = integer(2))$threads
  c(use = r[1], cpus = r[2])
}

native_smoothing <- function(x, var_smoothing) {
  .Call(C_vesk_smoothing, x, as.numeric(var_smoothing))
}

native_version <- function() .C(C_veskversionwrap, info = integer(3))$info

# A selection run on a worker thread that a user interrupt stops.
native_run <- function(x, codes, fit, prior, forced, excluded, options) {
  .Call(C_vesk_run, x, codes, fit$means, fit$vars, fit$counts, as.numeric(prior),
        as.integer(forced), as.integer(excluded), as.integer(options), Inf)
}

# The first missing (NA, NaN) and infinite values of a double matrix:
# c(samples with a missing value, variables with one, row and column of
# the first infinite value or 0).
native_scan <- function(x) .Call(C_vesk_scan, x)

# c(first empty or NA name, first repeated name, any non-ASCII name).
native_names <- function(names) .Call(C_vesk_names, names)
