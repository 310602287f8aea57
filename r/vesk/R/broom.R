# tidy() and glance() for broom, registered when broom is loaded (the
# NAMESPACE registers them on broom's generics, so broom stays optional).

as_tidy <- function(df) {
  rownames(df) <- NULL
  if (requireNamespace("tibble", quietly = TRUE)) tibble::as_tibble(df) else df
}

#' Tidy summaries for broom
#'
#' With \pkg{broom} loaded, \code{tidy()} gives one row per step of a
#' selection (the prior-only rule as step 0), per variable and class of a
#' fitted model, or per model size of a cross-validation, and
#' \code{glance()} one row per fit. They take one argument, a fit of
#' \code{\link{vesk}}, \code{\link{dlda}}, \code{\link{dqda}} or
#' \code{\link{cv_vesk}}.
#'
#' @return A tibble (a data frame when \pkg{tibble} is missing).
#' @usage NULL
#' @aliases glance.vesk tidy.dlda glance.dlda tidy.dqda glance.dqda tidy.cv_vesk glance.cv_vesk
#' @examples
#' if (requireNamespace("broom", quietly = TRUE)) {
#'   fit <- vesk(lineage ~ . - molecular, data = all_leukemia, n_features = 3)
#'   broom::tidy(fit)
#'   broom::glance(fit)
#'   broom::tidy(fit$fit)
#' }
#' @name tidy.vesk
#' @rawNamespace S3method(broom::tidy, vesk)
#' @rawNamespace S3method(broom::glance, vesk)
#' @rawNamespace S3method(broom::tidy, dlda)
#' @rawNamespace S3method(broom::glance, dlda)
#' @rawNamespace S3method(broom::tidy, dqda)
#' @rawNamespace S3method(broom::glance, dqda)
#' @rawNamespace S3method(broom::tidy, cv_vesk)
#' @rawNamespace S3method(broom::glance, cv_vesk)
NULL

#' @noRd
tidy.vesk <- function(x, ...) {
  st <- x$steps
  as_tidy(data.frame(step = c(0L, st$step), variable = c(NA_character_, st$variable),
                     errors = c(x$baseline$errors, st$errors),
                     rate = c(x$baseline$rate, st$rate),
                     deviance = c(x$baseline$deviance, st$deviance),
                     added = c(NA, st$added), rejected = c(NA, st$rejected),
                     stringsAsFactors = FALSE))
}

#' @noRd
glance.vesk <- function(x, ...) {
  last <- if (length(x$selected) > x$n_forced) max(which(x$steps$added)) else 0L
  errors <- if (last) x$steps$errors[last] else x$baseline$errors
  as_tidy(data.frame(n = x$n, p = x$p, classes = length(x$lev), selected = length(x$selected),
                     errors = errors, rate = errors / x$n, model = x$options$model,
                     criterion = x$options$criterion, ties = x$ties, tabulated = x$tabulated,
                     stringsAsFactors = FALSE))
}

#' @noRd
tidy.dlda <- function(x, ...) {
  K <- length(x$lev)
  p <- length(x$vars)
  var <- if (is.matrix(x$var)) as.vector(x$var) else rep(unname(x$var), each = K)
  as_tidy(data.frame(variable = rep(x$vars, each = K), class = rep(x$lev, p),
                     mean = as.vector(x$means), var = var, stringsAsFactors = FALSE))
}

#' @noRd
glance.dlda <- function(x, ...) {
  as_tidy(data.frame(n = x$N, p = length(x$vars), classes = length(x$lev), model = x$method,
                     var_smoothing = x$var_smoothing, epsilon = x$epsilon,
                     stringsAsFactors = FALSE))
}

#' @noRd
tidy.dqda <- tidy.dlda

#' @noRd
glance.dqda <- glance.dlda

#' @noRd
tidy.cv_vesk <- function(x, ...) as_tidy(x$by_size)

#' @noRd
glance.cv_vesk <- function(x, ...) {
  as_tidy(data.frame(n = x$n, folds = x$folds, repeats = x$repeats, errors = x$error,
                     rate = x$rate, variables_min = min(x$n_selected, na.rm = TRUE),
                     variables_max = max(x$n_selected, na.rm = TRUE)))
}
