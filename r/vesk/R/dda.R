#' Diagonal linear and quadratic discriminant analysis
#'
#' Fits a Gaussian classifier whose class densities treat the variables as
#' independent: \code{dlda()} with one variance per variable pooled over the
#' classes (within-class sum of squares divided by \eqn{n - K}),
#' \code{dqda()} with one variance per variable and class (divisor
#' \eqn{n_k - 1}).
#'
#' @param x A numeric matrix or data frame of numeric columns, one row per
#'   sample, or a formula for the formula method.
#' @param y The class of each sample: a factor or a character vector (any
#'   labels). The classes are the factor's levels, in their order; levels
#'   without samples are dropped with a warning.
#' @param formula A formula \code{y ~ .} or \code{y ~ a + b}; the right-hand
#'   side names numeric variables (interactions are refused).
#' @param data A data frame (or list) in which the formula is evaluated.
#' @param prior The prior probability of each class, in level order or named
#'   by class; normalised to sum one. \code{NULL} (the default) takes the
#'   class proportions of the training samples, as \code{MASS::lda} does;
#'   \code{"uniform"} gives every class \eqn{1/K}.
#' @param var_smoothing A number \eqn{\ge 0}: that portion of the largest
#'   variance of a column of \code{x} (divisor \eqn{n}) is added to every
#'   fitted variance. The default 0 keeps the library's arithmetic exactly
#'   and stops with an error naming any variable that is constant within
#'   the classes (within a class for \code{dqda()}), as \code{MASS::lda}
#'   does. The Python package smooths by default (\code{var_smoothing =
#'   1e-9}, as scikit-learn); pass \code{var_smoothing = 1e-9} for its
#'   behaviour.
#' @param subset An index or logical vector of the rows to use.
#' @param na.action What to do with samples that have a missing value (the
#'   default: \code{getOption("na.action")}, normally \code{na.omit}); with
#'   \code{na.fail} a missing value is an error.
#' @param ... Arguments passed to the default method.
#' @return An object of class \code{"dlda"} or \code{"dqda"}: a list with
#'   \code{prior}, \code{counts}, \code{means} (classes by variables),
#'   \code{var} (a named vector for \code{dlda}, a classes by variables
#'   matrix for \code{dqda}), \code{lev}, \code{vars}, \code{N},
#'   \code{var_smoothing}, \code{epsilon} (the amount added to every
#'   variance), \code{call} and \code{na.action}.
#' @seealso \code{\link{predict.dlda}}, \code{\link{vesk}} for forward
#'   selection of variables.
#' @examples
#' fit <- dlda(lineage ~ . - molecular, data = all_leukemia)
#' fit
#' table(predict(fit, all_leukemia), all_leukemia$lineage)
#'
#' x <- as.matrix(all_leukemia[, 3:12])
#' q <- dqda(x, all_leukemia$lineage, prior = c(B = 0.5, T = 0.5))
#' head(predict(q, x, type = "prob"))
#' @export
dlda <- function(x, ...) UseMethod("dlda")

#' @rdname dlda
#' @export
dqda <- function(x, ...) UseMethod("dqda")

dda_default <- function(x, y, quadratic, prior, var_smoothing, na.action, call) {
  if (is.null(na.action)) na.action <- getOption("na.action", "na.omit")
  var_smoothing <- check_var_smoothing(var_smoothing)
  d <- training_xy(x, y, na.action)
  check_class_sizes(d$y, quadratic, loo = FALSE)
  fit <- fit_model(d$x, d$y, quadratic, prior, var_smoothing)
  obj <- dda_object(fit, seq_len(ncol(d$x)), colnames(d$x), levels(d$y), quadratic, var_smoothing)
  obj$call <- call
  obj$na.action <- d$na.action
  obj$named <- d$named
  obj
}

dda_formula <- function(formula, data, subset, na.action, quadratic, dots, call, env) {
  xy <- formula_xy(formula, data, env)
  xy$x <- as_numeric_matrix(xy$x, "x")
  if (!is.null(subset)) xy <- subset_xy(list(x = xy$x, y = xy$y), subset)
  args <- c(list(x = xy$x, y = xy$y, quadratic = quadratic, na.action = na.action,
                 call = NULL), dots)
  if (is.null(args$prior)) args["prior"] <- list(NULL)
  if (is.null(args$var_smoothing)) args$var_smoothing <- 0
  unknown <- setdiff(names(args), c("x", "y", "quadratic", "na.action", "call", "prior",
                                    "var_smoothing"))
  if (length(unknown)) stop_arg(unknown[1], "unused argument")
  obj <- do.call(dda_default, args, quote = TRUE)
  obj$call <- call
  obj$response <- xy$response
  obj
}

#' @rdname dlda
#' @export
dlda.default <- function(x, y, prior = NULL, var_smoothing = 0, na.action = NULL, ...) {
  no_dots(...)
  call <- generic_call("dlda")
  dda_default(x, y, FALSE, prior, var_smoothing, na.action, call)
}

#' @rdname dlda
#' @export
dqda.default <- function(x, y, prior = NULL, var_smoothing = 0, na.action = NULL, ...) {
  no_dots(...)
  call <- generic_call("dqda")
  dda_default(x, y, TRUE, prior, var_smoothing, na.action, call)
}

#' @rdname dlda
#' @export
dlda.formula <- function(formula, data, ..., subset, na.action = NULL) {
  call <- generic_call("dlda")
  r <- if (missing(subset)) NULL else eval(substitute(subset), data, parent.frame())
  dda_formula(formula, data, r, na.action, FALSE, list(...), call, parent.frame())
}

#' @rdname dlda
#' @export
dqda.formula <- function(formula, data, ..., subset, na.action = NULL) {
  call <- generic_call("dqda")
  r <- if (missing(subset)) NULL else eval(substitute(subset), data, parent.frame())
  dda_formula(formula, data, r, na.action, TRUE, list(...), call, parent.frame())
}

# newdata as a finite numeric matrix with the model's variables in order;
# rows with a missing value are kept and marked.
new_matrix <- function(object, newdata, all_vars = object$vars) {
  if (missing(newdata) || is.null(newdata)) {
    stop_arg("newdata", "the samples to classify are missing (the training data are not kept)")
  }
  named <- !isFALSE(object$named)
  no_vars <- function(vars) {
    stop_arg("newdata", sprintf("no variable%s %s", if (length(vars) > 1) "s" else "",
                                quoted(utils::head(vars, 5))))
  }
  if (is.data.frame(newdata) && named) {
    absent <- setdiff(all_vars, names(newdata))
    if (length(absent)) no_vars(absent)
    newdata <- newdata[all_vars]
  }
  x <- as_numeric_matrix(newdata, "newdata")
  if (named && !is.null(colnames(x))) {
    absent <- setdiff(all_vars, colnames(x))
    if (length(absent)) no_vars(absent)
    x <- x[, all_vars, drop = FALSE]
  } else if (ncol(x) != length(all_vars)) {
    stop_arg("newdata", sprintf("has %d columns, but the model was fitted on %d variables",
                                ncol(x), length(all_vars)))
  }
  if (any(is.infinite(x))) stop_arg("newdata", "contains infinite values; every value must be finite")
  x
}

# Posterior matrix of the rows of x (variables in the model's order), NA
# rows for samples with a missing value.
posterior <- function(object, x) {
  K <- length(object$lev)
  ok <- stats::complete.cases(x)
  post <- matrix(NA_real_, nrow(x), K)
  if (any(ok)) {
    xs <- x[ok, , drop = FALSE]
    check_dims(nrow(xs), ncol(xs), K, "newdata")
    pr <- native_predict(as.numeric(object$means), as.numeric(object$var), object$prior, xs,
                         object$model == "quadratic")
    bad <- which(is.nan(rowSums(pr)))
    if (length(bad)) {
      row <- which(ok)[bad[1]]
      who <- if (!is.null(rownames(x))) quoted(rownames(x)[row]) else row
      stop_arg("newdata", sprintf("sample %s is too far from every class for a posterior (its class scores overflow); rescale the variables", who))
    }
    post[ok, ] <- pr
  }
  dimnames(post) <- list(rownames(x), object$lev)
  post
}

classes_of <- function(post, lev) {
  best <- max.col(post, ties.method = "first")
  best[!stats::complete.cases(post)] <- NA_integer_
  factor(lev[best], levels = lev)
}

#' Predict classes or posterior probabilities
#'
#' @param object A fitted model from \code{\link{dlda}}, \code{\link{dqda}}.
#' @param newdata A matrix or data frame of new samples holding the model's
#'   variables (matched by column name when the columns have names, else by
#'   position). A sample with a missing value gets \code{NA}.
#' @param type \code{"class"}: a factor with the training levels (the class of
#'   largest posterior probability, the first on ties); \code{"prob"}: a
#'   matrix of posterior probabilities, one row per sample and one column per
#'   class, named after it.
#' @param ... Unused.
#' @return A factor or a matrix, see \code{type}.
#' @examples
#' fit <- dqda(lineage ~ `38319_at` + `41723_s_at`, data = all_leukemia)
#' predict(fit, all_leukemia[1:3, ], type = "prob")
#' @export
predict.dlda <- function(object, newdata, type = c("class", "prob"), ...) {
  type <- check_choice(type, c("class", "prob"), "type")
  post <- posterior(object, new_matrix(object, newdata))
  if (type == "prob") post else stats::setNames(classes_of(post, object$lev), rownames(post))
}

#' @rdname predict.dlda
#' @export
predict.dqda <- predict.dlda

print_dda <- function(x, title, digits) {
  cat(title, "\n", sep = "")
  if (!is.null(x$call)) {
    cat("\nCall:\n")
    print(x$call)
  }
  cat("\nPrior probabilities of classes:\n")
  print(x$prior, digits = digits)
  cat(sprintf("\n%d samples in %d classes, %d variable%s", x$N, length(x$lev), length(x$vars),
              if (length(x$vars) == 1) "" else "s"))
  if (x$epsilon != 0) cat(sprintf("; %g added to every variance", x$epsilon))
  cat("\n")
  shown <- min(length(x$vars), 6L)
  more <- if (length(x$vars) > shown) sprintf(" (first %d of %d variables)", shown, length(x$vars)) else ""
  cat("\nClass means", more, ":\n", sep = "")
  print(x$means[, seq_len(shown), drop = FALSE], digits = digits)
  if (is.matrix(x$var)) {
    cat("\nVariances within each class", more, ":\n", sep = "")
    print(x$var[, seq_len(shown), drop = FALSE], digits = digits)
  } else {
    cat("\nPooled variances", more, ":\n", sep = "")
    print(x$var[seq_len(shown)], digits = digits)
  }
  invisible(x)
}

#' Print a fitted model
#'
#' @param x An object of class \code{"dlda"} or \code{"dqda"}.
#' @param digits Significant digits.
#' @param ... Unused.
#' @return \code{x}, invisibly.
#' @examples
#' dlda(lineage ~ `38319_at`, data = all_leukemia)
#' @export
print.dlda <- function(x, digits = getOption("digits") - 3L, ...) {
  print_dda(x, "Diagonal linear discriminant analysis", digits)
}

#' @rdname print.dlda
#' @export
print.dqda <- function(x, digits = getOption("digits") - 3L, ...) {
  print_dda(x, "Diagonal quadratic discriminant analysis", digits)
}
