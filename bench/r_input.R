# The R package's input handling against the library's fit, in one run:
# dlda() on a 57 x 22,283 expression matrix (the shape of the bladder
# cancer arrays) against the library's dldawrap on the same matrix, called
# in place by the package's .Call routine (no copy; it adds only a pass
# over the K x p results), alternating, repeated; prints both medians and
# their ratio (target: dlda() at most 2x the fit).
#
#   taskset -c 4 Rscript bench/r_input.R [reps]
# with the package installed (scripts/r-package.sh --install, or R_LIBS).
library(vesk)
args <- commandArgs(TRUE)
reps <- if (length(args)) as.integer(args[1]) else 200L
set.seed(1)
n <- 57
p <- 22283
x <- matrix(rnorm(n * p, 7, 2), n, dimnames = list(sprintf("s%02d", seq_len(n)), sprintf("g%05d", seq_len(p))))
y <- factor(rep(c("cancer", "normal", "biopsy"), length.out = n))
codes <- as.integer(y)
classes <- levels(y)
fit_only <- function() .Call(vesk:::C_vesk_fit, x, codes, 3L, FALSE, classes)
whole <- function() dlda(x, y)
stopifnot(identical(whole()$var, fit_only()$vars))
time_one <- function(f) {
  t0 <- proc.time()[["elapsed"]]
  for (i in 1:50) f()
  (proc.time()[["elapsed"]] - t0) / 50
}
for (i in 1:5) { fit_only(); whole() }
a <- b <- numeric(reps)
for (i in seq_len(reps)) {
  a[i] <- time_one(fit_only)
  b[i] <- time_one(whole)
}
flags <- tryCatch(readLines("/proc/cpuinfo"), error = function(e) character(0))
isa <- if (any(grepl("avx512f", flags))) "AVX-512" else if (any(grepl("avx2", flags))) "AVX2" else "baseline"
cat(sprintf("57 x 22,283, K = 3, %s CPU, %d x 50 calls each\n", isa, reps))
cat(sprintf("  library fit (dldawrap)  %7.3f ms\n", 1000 * median(a)))
cat(sprintf("  dlda(x, y)              %7.3f ms\n", 1000 * median(b)))
cat(sprintf("  ratio                   %7.2f (target <= 2)\n", median(b) / median(a)))
