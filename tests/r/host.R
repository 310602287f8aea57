# R host test: loads libvesk with dyn.load and calls the plain entry points
# through .C, checking the documented worked examples.
# Usage: Rscript tests/r/host.R path/to/libvesk.so
# Exits with status 1 on the first mismatch.

args <- commandArgs(trailingOnly = TRUE)
if (length(args) < 1) {
  cat("usage: Rscript host.R path/to/libvesk.so\n")
  quit(status = 2)
}
dll <- dyn.load(args[1])

failures <- 0L
check <- function(what, got, expected, tol = 1e-12) {
  ok <- length(got) == length(expected) &&
    isTRUE(all(abs(as.numeric(got) - as.numeric(expected)) <= tol))
  cat(if (ok) "ok  " else "FAIL", what, ": got", format(got), "expected", format(expected), "\n")
  if (!ok) failures <<- failures + 1L
}

# Fitting: x = (1, 3, 2, 6), y = (1, 1, 2, 2).
n <- 4L; p <- 1L; K <- 2L
x <- c(1, 3, 2, 6)
y <- c(1L, 1L, 2L, 2L)
fit <- .C("dldawrap", n, p, K, x, y,
          means = double(K * p), vars = double(p), counts = integer(K))
check("dldawrap counts", fit$counts, c(2, 2))
check("dldawrap means", fit$means, c(2, 4))
check("dldawrap var", fit$vars, 5)
qfit <- .C("dqdawrap", n, p, K, x, y,
           means = double(K * p), vars = double(K * p), counts = integer(K))
check("dqdawrap counts", qfit$counts, c(2, 2))
check("dqdawrap means", qfit$means, c(2, 4))
check("dqdawrap vars", qfit$vars, c(2, 8))

# Prediction: linear model, priors 0.5 / 0.5, new samples 3 and 2.
priors <- c(0.5, 0.5)
m <- 2L
newx <- c(3, 2)
pr <- .C("preddldawrap", p, K, fit$means, fit$vars, fit$counts, priors, m, newx,
         post = double(m * K))
post <- matrix(pr$post, nrow = m)
e <- exp(-0.4)
check("preddldawrap sample 3", post[1, ], c(0.5, 0.5))
check("preddldawrap sample 2", post[2, ], c(1 / (1 + e), e / (1 + e)))
check("preddldawrap sample 2 (rounded)", round(post[2, ], 6), c(0.598688, 0.401312))
# Quadratic model: compare with the densities computed here.
qpr <- .C("preddqdawrap", p, K, qfit$means, qfit$vars, qfit$counts, priors, m, newx,
          post = double(m * K))
qpost <- matrix(qpr$post, nrow = m)
dens <- sapply(1:2, function(k) dnorm(newx, qfit$means[k], sqrt(qfit$vars[k])))
check("preddqdawrap", qpost, dens / rowSums(dens))

# Selection: variable 1 = (1, 3, 2, 6), variable 2 = (0, 1, 5, 6).
p2 <- 2L
x2 <- c(1, 3, 2, 6, 0, 1, 5, 6)  # column by column
fit2 <- .C("dldawrap", n, p2, K, x2, y,
           means = double(K * p2), vars = double(p2), counts = integer(K))
check("dldawrap two variables: means", fit2$means, c(2, 4, 0.5, 5.5))
check("dldawrap two variables: vars", fit2$vars, c(5, 0.5))
select <- function(entry, steps, with_path) {
  G <- max(abs(steps), 1L)
  a <- list(entry, n, p2, K, x2, y, fit2$means, fit2$vars, fit2$counts, priors,
            forced = integer(p2), excluded = integer(p2), selected = integer(p2),
            pooled = 1L, deviance = 0L, tabulate = 0L, loo = 0L, steps = as.integer(steps),
            errors = double(G), deviances = double(G))
  if (with_path) a$path <- integer(G)
  do.call(.C, a)
}
auto <- select("veskpathwrap", -2L, TRUE)
check("veskpathwrap c=-2 flags", auto$selected, c(0, 1))
check("veskpathwrap c=-2 errors", auto$errors, c(0, 0))
check("veskpathwrap c=-2 deviances", auto$deviances, c(0, 0))
check("veskpathwrap c=-2 path", auto$path, c(2, 1))
fixed <- select("veskwrap", 2L, FALSE)
check("veskwrap c=2 flags", fixed$selected, c(1, 1))
check("veskwrap c=2 errors", fixed$errors, c(0, 0))
check("veskwrap c=2 deviances", fixed$deviances, c(0, 0))
auto2 <- select("veskwrap", -2L, FALSE)
check("veskwrap c=-2 flags", auto2$selected, c(0, 1))

# The run for every host: the worked example through veskrunwrap, step
# j + 1 in slot j; info holds what the run did.
run <- .C("veskrunwrap", n, p2, K, x2, y, fit2$means, fit2$vars, fit2$counts, priors,
          integer(p2), integer(p2), c(0L, 0L, 0L, 0L, 0L, 0L, 1L), 0, 0L,
          selected = integer(p2), order = integer(p2), errors = double(p2 + 1),
          deviances = double(p2 + 1), path = integer(p2 + 1), info = integer(10))
check("veskrunwrap order", run$order, c(2, 0))
check("veskrunwrap errors", run$errors, c(0, 0, 0))
check("veskrunwrap path (the rejected candidate recorded)", run$path, c(2, 1, 0))
check("veskrunwrap info: status, forced, added, steps, baseline, rejected",
      run$info[1:6], c(0, 0, 1, 2, 2, 1))

# The checking entry point: labels outside 1..K name the sample.
status <- .C("veskcheckwrap", 1L, n, p2, K, c(1L, 3L, 2L, 2L), priors, integer(p2), integer(p2),
             integer(7), status = integer(6))$status
check("veskcheckwrap bad label: code, argument, sample, label", status[1:4], c(3, 4, 2, 3))
ok <- .C("veskcheckwrap", 15L, n, p2, K, y, priors, integer(p2), integer(p2),
         c(0L, 0L, 0L, 0L, 0L, 0L, 1L), status = integer(6))$status
check("veskcheckwrap valid call", ok, rep(0, 6))

# Host figures: priors that would overflow their sum, smoothing, threads,
# the version.
huge <- .C("veskpriorswrap", K, integer(K), 2L, c(1e308, 1e308), priors = double(K))$priors
check("veskpriorswrap 1e308, 1e308", huge, c(0.5, 0.5), tol = 0)
eps <- .C("vesksmoothingwrap", n, 1L, x, 0.5, epsilon = double(1))$epsilon
check("vesksmoothingwrap: half the variance of (1, 3, 2, 6)", eps, 0.5 * 3.5, tol = 0)
threads <- .C("veskthreadswrap", 1000L, 3L, threads = integer(2))$threads
check("veskthreadswrap capped at the work", threads[1], 3, tol = 0)
version <- .C("veskversionwrap", info = integer(3))$info
check("veskversionwrap: a version number", version[1] >= 200, TRUE, tol = 0)

dyn.unload(args[1])
if (failures > 0L) {
  cat(failures, "check(s) failed\n")
  quit(status = 1)
}
cat("all R host checks passed\n")
