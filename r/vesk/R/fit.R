# Fitting of both models on checked training data, shared by dlda(),
# dqda(), vesk() and cv_vesk().

# What the user asked of the priors, in level order: mode 0 the class
# frequencies, 1 uniform, 2 the given values (their validity is the
# library's check, VESK_CHECK_PRIORS).
prior_request <- function(prior, lev) {
  K <- length(lev)
  if (is.null(prior)) return(list(mode = 0L, given = double(K)))
  if (identical(prior, "uniform")) return(list(mode = 1L, given = double(K)))
  if (!is.numeric(prior)) {
    stop_arg("prior", sprintf("expected NULL (class proportions), \"uniform\" or %d numbers (one per class)", K))
  }
  if (length(prior) != K) {
    stop_arg("prior", sprintf("%d values for %d classes (%s)", length(prior), K, quoted(lev)))
  }
  if (!is.null(names(prior))) {
    unknown <- setdiff(names(prior), lev)
    if (length(unknown)) stop_arg("prior", "no class named ", quoted(unknown[1]))
    if (anyDuplicated(names(prior))) stop_arg("prior", "a class is named twice")
    prior <- prior[lev]
  }
  list(mode = 2L, given = as.numeric(prior))
}

# The check's description of a call on training data d (training_data()).
call_words <- function(d, quadratic, loo, prior = NULL) {
  list(n = nrow(d$x), p = ncol(d$x), K = nlevels(d$y), levels = levels(d$y),
       vars = colnames(d$x), quadratic = quadratic, loo = loo, prior = prior)
}

# The library's fit of the training data d, smoothed by var_smoothing as
# every host smooths, with the priors asked for. Stops naming the
# variables whose variance is zero unless they are excluded (flags).
fit_model <- function(d, quadratic, request, var_smoothing, excluded = NULL) {
  x <- d$x
  lev <- levels(d$y)
  K <- length(lev)
  codes <- as.integer(d$y)
  fit <- if (!quadratic && !is.null(d$probe)) d$probe else native_fit(x, codes, lev, quadratic)
  epsilon <- if (var_smoothing == 0) 0 else native_smoothing(x, var_smoothing)
  if (epsilon != 0) fit$vars <- fit$vars + epsilon
  if (!(if (epsilon == 0) fit$finite else all(is.finite(fit$vars)))) {
    stop_arg("x", "the fitted variances are not finite (values too large); rescale x")
  }
  zero <- integer(0)
  if (epsilon != 0 || fit$nonpositive > 0L) {
    zero <- if (quadratic) which(colSums(matrix(fit$vars, nrow = K) <= 0) > 0)
            else which(fit$vars <= 0)
  }
  if (!is.null(excluded)) zero <- zero[excluded[zero] == 0L]
  if (length(zero)) {
    names <- colnames(x)[zero]
    k <- length(zero)
    stop_arg("x", sprintf("%s %s %s constant %s; set var_smoothing > 0 or drop %s",
                          plural(k, "variable"), quoted(utils::head(names, 5)),
                          plural(k, "is", "are"), if (quadratic) "within a class" else "within the classes",
                          plural(k, "it", "them")),
             if (k > 5) sprintf(" (%d variables in all)", k) else "")
  }
  fit$prior <- stats::setNames(native_priors(fit$counts, request$mode, request$given), lev)
  fit$counts_named <- stats::setNames(fit$counts, lev)
  fit$epsilon <- epsilon
  fit$codes <- codes
  fit
}

# The model object on the columns cols of a fit (ascending order).
dda_object <- function(fit, cols, vars, lev, quadratic, var_smoothing) {
  K <- length(lev)
  # The fit's arrays come named (native_fit()); every column takes them as
  # they are, without a copy.
  all <- length(cols) == length(vars)
  names <- if (all) vars else vars[cols]
  columns <- function(a, rows) {
    if (rows == 1L) return(if (all) a else a[cols])
    if (all) a else a[, cols, drop = FALSE]
  }
  means <- columns(fit$means, K)
  v <- columns(fit$vars, if (quadratic) K else 1L)
  structure(list(method = if (quadratic) "quadratic" else "linear",
                 prior = fit$prior, counts = fit$counts_named, means = means, var = v,
                 var_smoothing = var_smoothing, epsilon = fit$epsilon,
                 N = sum(fit$counts), lev = lev, levels = lev, vars = names),
            class = if (quadratic) "dqda" else "dlda")
}

# What the fit keeps of its input: how new samples are made (design), the
# formula, the response's name, the training rows, na.action, the levels
# of the response (a predicted factor has them all).
input_parts <- function(obj, d, call, formula = NULL, response = NULL) {
  obj$levels <- d$levels
  obj$design <- d$design
  obj$rows <- d$rows
  obj$na.action <- d$na.action
  obj$call <- call
  obj$formula <- formula
  obj$terms <- d$terms
  obj$response <- response
  obj
}
