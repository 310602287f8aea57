# R host test: loads libvesk with dyn.load and calls all six plain entry
# points through .C, checking the documented worked examples.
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

dyn.unload(args[1])
if (failures > 0L) {
  cat(failures, "check(s) failed\n")
  quit(status = 1)
}
cat("all R host checks passed\n")
