# Fitting of both models on checked data, shared by dlda(), dqda(), vesk()
# and cv_vesk().

# var_smoothing times the largest variance (divisor n) of x's columns.
smoothing_epsilon <- function(x, var_smoothing) {
  if (var_smoothing == 0 || ncol(x) == 0L) return(0)
  centred <- sweep(x, 2L, colMeans(x))
  var_smoothing * max(colSums(centred * centred) / nrow(x))
}

# The library's fit of x (n x p, finite) and the factor y, smoothed; stops
# naming the variables whose variance is zero unless they are in skip.
fit_model <- function(x, y, quadratic, prior, var_smoothing, skip = integer(0)) {
  lev <- levels(y)
  K <- length(lev)
  p <- ncol(x)
  codes <- as.integer(y)
  fit <- native_fit(x, codes, K, quadratic)
  epsilon <- smoothing_epsilon(x, var_smoothing)
  if (epsilon != 0) fit$vars <- fit$vars + epsilon
  if (!all(is.finite(fit$vars))) {
    stop_arg("x", "the fitted variances are not finite (values too large); rescale x")
  }
  zero <- if (quadratic) {
    which(colSums(matrix(fit$vars, nrow = K) <= 0) > 0)
  } else {
    which(fit$vars <= 0)
  }
  zero <- setdiff(zero, skip)
  if (length(zero)) {
    names <- colnames(x)[zero]
    within <- if (quadratic) "within a class" else "within the classes"
    stop_arg("x", sprintf("variable%s %s %s constant %s; set var_smoothing > 0 or drop %s",
                          if (length(zero) > 1) "s" else "", quoted(utils::head(names, 5)),
                          if (length(zero) > 1) "are" else "is", within,
                          if (length(zero) > 1) "them" else "it"),
             if (length(zero) > 5) sprintf(" (%d variables in all)", length(zero)) else "")
  }
  counts <- stats::setNames(fit$counts, lev)
  fit$prior <- resolve_prior(prior, counts)
  fit$counts_named <- counts
  fit$epsilon <- epsilon
  fit$codes <- codes
  fit
}

# The model object on the columns cols of a fit (ascending order).
dda_object <- function(fit, cols, vars, lev, quadratic, var_smoothing) {
  K <- length(lev)
  means <- matrix(fit$means, nrow = K)[, cols, drop = FALSE]
  dimnames(means) <- list(lev, vars[cols])
  if (quadratic) {
    v <- matrix(fit$vars, nrow = K)[, cols, drop = FALSE]
    dimnames(v) <- list(lev, vars[cols])
  } else {
    v <- stats::setNames(fit$vars[cols], vars[cols])
  }
  structure(list(model = if (quadratic) "quadratic" else "linear",
                 prior = fit$prior, counts = fit$counts_named, means = means, var = v,
                 var_smoothing = var_smoothing, epsilon = fit$epsilon,
                 N = sum(fit$counts), lev = lev, vars = vars[cols]),
            class = if (quadratic) "dqda" else "dlda")
}
