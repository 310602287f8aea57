# Calls of the library's plain entry points. Every argument reaching these
# functions has been checked: dimensions within 32 bits, labels 1..K, finite
# values, arrays of the lengths the library reads.

.int_max <- 2147483647

# Refuses sizes that the library's 32-bit indices cannot hold.
check_dims <- function(n, p, K, arg = "x") {
  sizes <- c("n * p" = as.numeric(n) * p, "K * p" = as.numeric(K) * p,
             "n * K" = as.numeric(n) * K)
  big <- which(sizes > .int_max)
  if (length(big)) {
    stop(sprintf("%s: %s = %.0f elements exceeds the library's 32-bit limit of %d",
                 arg, names(sizes)[big[1]], sizes[big[1]], .int_max), call. = FALSE)
  }
  invisible(TRUE)
}

native_fit <- function(x, codes, K, quadratic) {
  n <- nrow(x)
  p <- ncol(x)
  r <- .C(if (quadratic) C_dqdawrap else C_dldawrap,
          as.integer(n), as.integer(p), as.integer(K), x, codes,
          means = double(K * p), vars = double(if (quadratic) K * p else p),
          counts = integer(K), NAOK = TRUE)
  list(means = r$means, vars = r$vars, counts = r$counts)
}

native_predict <- function(means, vars, prior, newx, quadratic) {
  K <- length(prior)
  p <- ncol(newx)
  m <- nrow(newx)
  r <- .C(if (quadratic) C_preddqdawrap else C_preddldawrap,
          as.integer(p), as.integer(K), means, vars, integer(K), prior,
          as.integer(m), newx, post = double(m * K), NAOK = TRUE)
  matrix(r$post, nrow = m)
}

# Forward selection through veskpathwrap; steps is the library's step
# count c. Returns the selection flags, both records and the path.
native_select <- function(x, codes, fit, prior, forced, excluded, quadratic,
                          deviance, tabulate, loo, steps) {
  n <- nrow(x)
  p <- ncol(x)
  K <- length(prior)
  G <- if (steps == 0L) 1L else abs(steps)
  r <- .C(C_veskpathwrap,
          as.integer(n), as.integer(p), as.integer(K), x, codes,
          fit$means, fit$vars, fit$counts, prior,
          as.integer(forced), as.integer(excluded), selected = integer(p),
          as.integer(!quadratic), as.integer(deviance), as.integer(tabulate),
          as.integer(loo), as.integer(steps),
          errors = double(G), deviances = double(G), path = integer(G),
          NAOK = TRUE)
  if (is.nan(r$errors[1])) {
    hint <- if (tabulate) {
      sprintf("the table of n * p * K = %.0f contributions needs %.0f bytes; try tabulate = FALSE",
              as.numeric(n) * p * K, 8 * as.numeric(n) * p * K)
    } else {
      "the data may be too large for this machine"
    }
    stop("vesk: the selection ran out of memory: ", hint, call. = FALSE)
  }
  r[c("selected", "errors", "deviances", "path")]
}
