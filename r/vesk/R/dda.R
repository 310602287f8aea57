#' Diagonal linear and quadratic discriminant analysis
#'
#' Fits a Gaussian classifier whose class densities treat the variables as
#' independent: \code{dlda()} with one variance per variable pooled over the
#' classes (within-class sum of squares divided by \eqn{n - K}),
#' \code{dqda()} with one variance per variable and class (divisor
#' \eqn{n_k - 1}).
#'
#' @section Missing values: The x/y methods follow \code{MASS::lda}: a
#'   missing value (\code{NA} or \code{NaN}) in \code{x} or \code{y} is an
#'   error that says how many samples and variables hold one, unless
#'   \code{na.action} says what to do (\code{na.omit} drops those samples).
#'   The formula methods take \code{na.action} from
#'   \code{getOption("na.action")} (normally \code{na.omit}). Whenever
#'   samples are dropped, \code{print()} and \code{summary()} say how many,
#'   and a warning says so when more than a tenth of the samples go.
#'
#' @param x A numeric matrix or data frame of numeric columns, one row per
#'   sample, with unique column names (or none: the variables are then
#'   \code{V1}, \code{V2}, ... and new samples are matched by position); or
#'   a formula for the formula method; or an \code{ExpressionSet} or
#'   \code{SummarizedExperiment} (see \code{\link{vesk.ExpressionSet}}).
#' @param y The class of each sample: a factor or a character vector (any
#'   labels), or whole numbers. The classes are the factor's levels, in
#'   their order; levels without samples are dropped from the fit with a
#'   warning (predicted factors keep them, as \code{MASS::lda}'s do).
#' @param formula A formula \code{y ~ .}, \code{y ~ . - a} or \code{y ~ a +
#'   log(b) + poly(c, 2)}; the right-hand side names numeric variables or
#'   transformations of them (interactions are refused), which new samples
#'   go through again in \code{predict()}.
#' @param data A data frame (or list) in which the formula is evaluated;
#'   omitted, the formula's environment.
#' @param prior The prior probability of each class, in level order or named
#'   by class; scaled to sum one (huge values too). \code{NULL} (the default)
#'   takes the class proportions of the training samples, as
#'   \code{MASS::lda} does; \code{"uniform"} gives every class \eqn{1/K}.
#' @param var_smoothing A number \eqn{\ge 0}: that portion of the largest
#'   variance of a column of \code{x} (divisor \eqn{n}) is added to every
#'   fitted variance, computed as the Python package and the command line
#'   compute it, bit for bit. The default 0 keeps the library's arithmetic
#'   exactly and stops with an error naming any variable that is constant
#'   within the classes (within a class for \code{dqda()}), as
#'   \code{MASS::lda} does. The Python package smooths by default
#'   (\code{var_smoothing = 1e-9}, as scikit-learn); pass
#'   \code{var_smoothing = 1e-9} for its behaviour.
#' @param subset An index or logical vector of the samples (rows) to use;
#'   for the formula methods an expression evaluated in \code{data}.
#' @param na.action What to do with samples that have a missing value: for
#'   the x/y methods \code{NULL} (an error), \code{na.omit} or
#'   \code{na.exclude}; for the formula methods, by default
#'   \code{getOption("na.action")}.
#' @param ... Arguments passed to the default method.
#' @return An object of class \code{"dlda"} or \code{"dqda"}: a list with
#'   \code{method} (\code{"linear"} or \code{"quadratic"}), \code{prior},
#'   \code{counts}, \code{means} (classes by variables), \code{var} (a named
#'   vector for \code{dlda}, a classes by variables matrix for \code{dqda}),
#'   \code{lev} (the classes fitted), \code{levels} (the levels of the
#'   response), \code{vars}, \code{N}, \code{var_smoothing}, \code{epsilon}
#'   (the amount added to every variance), \code{call}, \code{formula} and
#'   \code{terms} (formula methods), \code{na.action} and \code{rows} (the
#'   training samples' positions in the data). \code{coef()}, \code{nobs()},
#'   \code{terms()}, \code{model.frame()}, \code{update()}, \code{summary()}
#'   and \code{plot()} work on it.
#' @seealso \code{\link{predict.dlda}}, \code{\link{summary.dlda}},
#'   \code{\link{vesk}} for forward selection of variables.
#' @examples
#' fit <- dlda(lineage ~ . - molecular, data = all_leukemia)
#' fit
#' table(predict(fit), all_leukemia$lineage)
#'
#' x <- as.matrix(all_leukemia[, 3:12])
#' q <- dqda(x, all_leukemia$lineage, prior = c(B = 0.5, T = 0.5))
#' head(predict(q, x, type = "prob"))
#'
#' # transformed variables predict through the same transformation
#' d <- data.frame(y = all_leukemia$lineage, a = 2^all_leukemia[["38319_at"]])
#' fit <- dlda(y ~ log2(a), data = d)
#' predict(fit, d[1:3, , drop = FALSE])
#' @export
dlda <- function(x, ...) UseMethod("dlda")

#' @rdname dlda
#' @export
dqda <- function(x, ...) UseMethod("dqda")

dda_fit <- function(d, quadratic, prior, var_smoothing, call, formula = NULL) {
  var_smoothing <- check_var_smoothing(var_smoothing)
  request <- prior_request(prior, levels(d$y))
  options <- integer(.n_options)
  options[.opt["model"]] <- as.integer(quadratic)
  options[.opt["threads"]] <- 1L
  what <- .check["model"] + if (request$mode == 2L) .check["priors"] else 0L
  check_call(what, call_words(d, quadratic, FALSE, request$given), y = as.integer(d$y),
             priors = request$given, options = options)
  fit <- fit_model(d, quadratic, request, var_smoothing)
  obj <- dda_object(fit, seq_len(ncol(d$x)), colnames(d$x), levels(d$y), quadratic,
                    var_smoothing)
  input_parts(obj, d, call, formula, d$response)
}

dda_options <- function(prior = NULL, var_smoothing = 0) {
  list(prior = prior, var_smoothing = var_smoothing)
}

#' @rdname dlda
#' @export
dlda.default <- function(x, y, prior = NULL, var_smoothing = 0, subset = NULL, na.action = NULL,
                         ...) {
  no_dots(...)
  call <- generic_call("dlda")
  dda_fit(training_data(x, y, subset, na.action), FALSE, prior, var_smoothing, call)
}

#' @rdname dlda
#' @export
dqda.default <- function(x, y, prior = NULL, var_smoothing = 0, subset = NULL, na.action = NULL,
                         ...) {
  no_dots(...)
  call <- generic_call("dqda")
  dda_fit(training_data(x, y, subset, na.action), TRUE, prior, var_smoothing, call)
}

dda_formula <- function(formula, data, subset, na.action, quadratic, dots, call, env) {
  o <- do.call(dda_options, dots)
  d <- formula_input(formula, data, subset, na.action, env)
  dda_fit(d, quadratic, o$prior, o$var_smoothing, call, formula)
}

#' @rdname dlda
#' @export
dlda.formula <- function(formula, data = NULL, ..., subset, na.action = NULL) {
  call <- generic_call("dlda")
  dda_formula(formula, data, if (missing(subset)) NULL else substitute(subset), na.action,
              FALSE, list(...), call, parent.frame())
}

#' @rdname dlda
#' @export
dqda.formula <- function(formula, data = NULL, ..., subset, na.action = NULL) {
  call <- generic_call("dqda")
  dda_formula(formula, data, if (missing(subset)) NULL else substitute(subset), na.action,
              TRUE, list(...), call, parent.frame())
}

# Posterior matrix of the rows of x (the model's variables in order); NA
# rows for samples with a missing value.
posterior <- function(object, x) {
  K <- length(object$lev)
  ok <- stats::complete.cases(x)
  post <- matrix(NA_real_, nrow(x), K)
  if (any(ok)) {
    xs <- x[ok, , drop = FALSE]
    check_call(.check["prediction"], list(n = nrow(xs), p = ncol(xs), K = K))
    if (any(is.infinite(xs))) stop_arg("newdata", "contains infinite values; every value must be finite")
    pr <- native_predict(as.numeric(object$means), as.numeric(object$var), object$prior, xs,
                         object$method == "quadratic")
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

# Classes of largest posterior (the first on ties), as a factor with every
# level of the training response.
classes_of <- function(post, object) {
  best <- max.col(post, ties.method = "first")
  best[!stats::complete.cases(post)] <- NA_integer_
  levels <- if (is.null(object$levels)) object$lev else object$levels
  factor(object$lev[best], levels = levels)
}

predictions <- function(fit, x, type) {
  post <- posterior(fit, x)
  if (type == "prob") post else stats::setNames(classes_of(post, fit), rownames(post))
}

#' Predict classes or posterior probabilities
#'
#' @param object A fitted model from \code{\link{dlda}} or \code{\link{dqda}}.
#' @param newdata A matrix or data frame of new samples holding the model's
#'   variables (matched by column name when the columns have names, else by
#'   position; for a formula fit, the variables of the formula, computed
#'   again through its terms), or an \code{ExpressionSet} or
#'   \code{SummarizedExperiment} for a fit on one. A sample with a missing
#'   value gets \code{NA}. Omitted: the training samples, evaluated again
#'   from the call, as \code{MASS::lda} does.
#' @param type \code{"class"}: a factor with the levels of the training
#'   response (the class of largest posterior probability, the first on
#'   ties); \code{"prob"}: a matrix of posterior probabilities, one row per
#'   sample and one column per class fitted. Partial matching applies.
#' @param ... Unused.
#' @return A factor or a matrix, see \code{type}.
#' @examples
#' fit <- dqda(lineage ~ `38319_at` + `41723_s_at`, data = all_leukemia)
#' predict(fit, all_leukemia[1:3, ], type = "prob")
#' predict(fit, all_leukemia[1:3, ], type = "p")
#' @export
predict.dlda <- function(object, newdata, type = c("class", "prob"), ...) {
  type <- check_choice(type, c("class", "prob"), "type")
  if (missing(newdata)) newdata <- NULL
  predictions(object, predictors(object, newdata, object$vars, parent.frame()), type)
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
  cat(sprintf("\n%d samples in %d classes, %d %s", x$N, length(x$lev), length(x$vars),
              plural(length(x$vars), "variable")))
  if (x$epsilon != 0) cat(sprintf("; %g added to every variance", x$epsilon))
  cat("\n")
  for (line in dropped_line(x$na.action)) cat(line, "\n", sep = "")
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
