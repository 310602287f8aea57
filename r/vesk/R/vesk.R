#' Forward selection of variables for diagonal discriminant analysis
#'
#' Starting from the prior-only rule plus the variables in \code{force},
#' each step tries every remaining variable on all training samples and adds
#' the one that leaves the fewest samples misclassified (\code{criterion =
#' "error"}) or gives the smallest deviance (\code{criterion = "deviance"}).
#' With \code{n_features = "auto"} the run stops as soon as the best
#' candidate no longer lowers the training error count; that candidate is
#' reported as rejected and is not part of the model. The model on the
#' selected variables then classifies new samples.
#'
#' The selection runs in the VESK library compiled with the package; its
#' results are bit for bit those of the library's own build, of the Python
#' package and of the command line \code{vesk select} on the same data and
#' options (the command line smooths variances by default, see
#' \code{var_smoothing}). A long selection stops at the next step when the
#' user interrupts it (Ctrl-C, or Esc in a GUI), and R goes on.
#'
#' @section Ties: Under the error criterion many candidates often leave the
#'   same number of errors, above all once the training error reaches zero.
#'   With \code{ties = "index"} (the default) the lowest-numbered column
#'   wins, so that the further steps of a fixed-size run take the first free
#'   columns of \code{x}, whatever they hold; \code{print()} says so when it
#'   happened. \code{ties = "deviance"} takes, among the candidates of the
#'   fewest errors, the one of lowest deviance. It changes which variable a
#'   step takes, never when an automatic run stops.
#'
#' @inheritParams dlda
#' @param model \code{"linear"} (pooled variances, as \code{\link{dlda}}) or
#'   \code{"quadratic"} (per-class variances, as \code{\link{dqda}}).
#' @param criterion \code{"error"} or \code{"deviance"}: how a step chooses
#'   its variable. The error count decides automatic stopping under both.
#' @param ties \code{"index"} or \code{"deviance"}: which of the candidates
#'   tied at a step's fewest errors the error criterion takes (see Ties).
#' @param n_features \code{"auto"} or the exact number of variables of the
#'   final model, forced-in ones included (more than the forced-in ones, at
#'   most the forced-in and free ones together).
#' @param loo Score the training samples with the leave-one-out correction
#'   (each sample classified as if it had been left out of the fit). Needs
#'   two samples per class (linear model) or three (quadratic model).
#' @param tabulate \code{TRUE} precomputes all \eqn{n p K} contributions of
#'   the variables (\eqn{8 n p K} bytes), \code{FALSE} computes them on
#'   demand, \code{"auto"} lets the library build the table where its scans
#'   read it (the deviance criterion, or the quadratic model with
#'   \code{loo}) and it takes at most 256 MiB. The result is the same; only
#'   speed and memory differ. The fit's \code{tabulated} says whether the
#'   table was built.
#' @param force,exclude Variables put in the model before the search, or
#'   kept out of it: names, column numbers or a logical mask. A variable may
#'   not be in both.
#' @param var_smoothing As for \code{\link{dlda}}; the default 0 stops with
#'   an error naming the variables that are constant within the classes
#'   (excluded variables aside). The Python package and the command line
#'   smooth by default (\code{1e-9}); with \code{var_smoothing = 1e-9} the
#'   results equal theirs bit for bit.
#' @return An object of class \code{"vesk"}: a list with \code{selected}
#'   (the selected variables in the order they entered the model, forced-in
#'   ones first), \code{selected_index} (their column numbers),
#'   \code{n_forced}, \code{steps} (a data frame with one row per recorded
#'   step: \code{step}, \code{variable}, \code{index}, \code{errors},
#'   \code{rate}, \code{deviance}, \code{added}, \code{rejected}),
#'   \code{baseline} (errors and deviance of the prior-only rule),
#'   \code{rejected} (the candidate an automatic run rejected, or
#'   \code{NULL}), \code{fit} (the \code{"dlda"} or \code{"dqda"} model on
#'   the selected variables, in column order), \code{prior}, \code{counts},
#'   \code{lev}, \code{vars}, \code{options}, what the run did:
#'   \code{tabulated} (the table was built), \code{ties} (the rule that
#'   ran), \code{index_ties} (steps that took the lowest-numbered of several
#'   candidates tied at the fewest errors after the training error stopped
#'   falling), \code{short} (a fixed run that found no candidate before its
#'   size), and \code{call}, \code{na.action}. Under the error criterion
#'   with ties by index the deviance of each step's model is computed
#'   afterwards, as the command line does.
#' @seealso \code{\link{cv_vesk}} for an honest error estimate of the
#'   whole procedure, \code{\link{predict.vesk}}, \code{\link{plot.vesk}},
#'   \code{\link{vesk.ExpressionSet}} for Bioconductor's containers.
#' @examples
#' fit <- vesk(lineage ~ . - molecular, data = all_leukemia)
#' fit
#' predict(fit, all_leukemia[1:5, ], type = "prob")
#'
#' sub <- droplevels(subset(all_leukemia, molecular %in% c("ALL1/AF4", "BCR/ABL", "NEG")))
#' x <- as.matrix(sub[, -(1:2)])
#' vesk(x, sub$molecular, criterion = "deviance", n_features = 3)
#' vesk(x, sub$molecular, n_features = 10, ties = "deviance")
#' @export
vesk <- function(x, ...) UseMethod("vesk")

# The options of vesk() and cv_vesk(), checked for type; their rules
# (ranges that depend on the data) are the library's.
vesk_options <- function(model = c("linear", "quadratic"), criterion = c("error", "deviance"),
                         ties = c("index", "deviance"), n_features = "auto", loo = FALSE,
                         tabulate = "auto", prior = NULL, force = NULL, exclude = NULL,
                         var_smoothing = 0) {
  model <- check_choice(model, c("linear", "quadratic"), "model")
  if (identical(n_features, "auto")) {
    steps <- NULL
  } else if (is.numeric(n_features) && length(n_features) == 1L && is.finite(n_features) &&
             n_features == round(n_features) && n_features >= 1 && n_features <= .int_max) {
    steps <- as.integer(n_features)
  } else {
    stop_arg("n_features", "expected \"auto\" or a whole number >= 1, got ", deparsed(n_features))
  }
  if (!(identical(tabulate, "auto") || isTRUE(tabulate) || isFALSE(tabulate))) {
    stop_arg("tabulate", "expected \"auto\", TRUE or FALSE, got ", deparsed(tabulate))
  }
  if (!is.null(prior) && !is.numeric(prior) && !identical(prior, "uniform")) {
    stop_arg("prior", "expected NULL (class proportions), \"uniform\" or one number per class")
  }
  list(model = model, quadratic = model == "quadratic",
       criterion = check_choice(criterion, c("error", "deviance"), "criterion"),
       ties = check_choice(ties, c("index", "deviance"), "ties"),
       n_features = steps, loo = check_flag(loo, "loo"), tabulate = tabulate, prior = prior,
       force = force, exclude = exclude, var_smoothing = check_var_smoothing(var_smoothing))
}

prior_words <- function(prior) {
  if (is.null(prior)) "class frequencies"
  else if (identical(prior, "uniform")) "uniform"
  else if (!is.null(names(prior))) paste0(names(prior), "=", format(prior), collapse = ",")
  else paste(format(prior), collapse = ",")
}

# The options line of print(): what was asked, and what the run did with
# the table (tabulated: NULL when the runs differ, as in cv_vesk()).
describe_options <- function(o, tabulated = NULL, prior_suffix = "") {
  stop_rule <- if (is.null(o$n_features)) "automatic stopping" else sprintf("%d variables", o$n_features)
  tab <- if (identical(o$tabulate, "auto")) "auto" else if (isTRUE(o$tabulate)) "yes" else "no"
  if (!is.null(tabulated) && identical(o$tabulate, "auto")) {
    tab <- paste0(tab, if (tabulated) " (table built)" else " (no table)")
  }
  sprintf("%s model, %s criterion, ties %s, %s, leave-one-out %s, priors %s%s, tabulate %s",
          o$model, o$criterion, o$ties, stop_rule, if (o$loo) "yes" else "no",
          prior_words(o$prior), prior_suffix, tab)
}

vesk_object <- function(d, o, call, formula = NULL, response = NULL) {
  obj <- select_core(d, o)
  attr(obj, "full") <- NULL
  obj <- input_parts(obj, d, call, formula, response)
  obj$fit$levels <- d$levels
  # The model on the selected variables predicts from their columns alone
  # (or, without names, from every column in place).
  obj$fit$design <- if (d$design$kind == "positions") d$design
                    else list(kind = "names", vars = obj$fit$vars)
  obj
}

#' @rdname vesk
#' @param subset An index or logical vector of the samples (rows) to use;
#'   for the formula method an expression evaluated in \code{data}.
#' @export
vesk.default <- function(x, y, model = c("linear", "quadratic"), criterion = c("error", "deviance"),
                         ties = c("index", "deviance"), n_features = "auto", loo = FALSE,
                         tabulate = "auto", prior = NULL, force = NULL, exclude = NULL,
                         var_smoothing = 0, subset = NULL, na.action = NULL, ...) {
  call <- generic_call("vesk")
  no_dots(...)
  o <- vesk_options(model, criterion, ties, n_features, loo, tabulate, prior, force, exclude,
                    var_smoothing)
  d <- training_data(x, y, subset, na.action)
  vesk_object(d, o, call)
}

# subset of a formula method: an expression evaluated in data (or in the
# formula's environment when there is none).
subset_value <- function(expr, data, formula, env) {
  if (is.null(expr)) return(NULL)
  where <- if (is.null(data)) environment(formula) else data
  eval(expr, where, env)
}

formula_input <- function(formula, data, subset, na.action, env) {
  fd <- formula_data(formula, data)
  d <- training_data(fd$x, fd$y, subset_value(subset, data, formula, env),
                     if (is.null(na.action)) getOption("na.action", "na.omit") else na.action,
                     fd$design)
  d$response <- fd$response
  d$terms <- fd$terms
  d
}

#' @rdname vesk
#' @export
vesk.formula <- function(formula, data = NULL, ..., subset, na.action = NULL) {
  call <- generic_call("vesk")
  o <- vesk_options(...)
  d <- formula_input(formula, data, if (missing(subset)) NULL else substitute(subset),
                     na.action, parent.frame())
  vesk_object(d, o, call, formula, d$response)
}

format_rate <- function(v) sprintf("%5.1f%%", 100 * v)

format_deviance <- function(v) {
  ifelse(is.na(v) & !is.nan(v), "-", ifelse(is.finite(v), sprintf("%.4f", v), format(v)))
}

# The step table, as the command line prints it.
step_lines <- function(obj) {
  st <- obj$steps
  names <- ifelse(is.na(st$variable), "(none)", st$variable)
  width <- max(nchar(c("variable", "(prior only)", names)))
  n <- obj$n
  cw <- max(nchar("errors"), nchar(sprintf("%d/%d", n, n)))
  row <- function(step, name, errors, rate, deviance, mark = "") {
    sprintf("  %4s  %-*s  %*s  %6s  %10s%s", step, width, name, cw, errors, rate, deviance, mark)
  }
  lines <- row("step", "variable", "errors", "rate", "deviance")
  b <- obj$baseline
  lines <- c(lines, row(0, "(prior only)", b$errors, format_rate(b$rate), format_deviance(b$deviance)))
  for (j in seq_len(nrow(st))) {
    mark <- if (st$rejected[j]) "  <- rejected: no fewer errors, not added"
            else if (!st$added[j]) "  (not added)" else ""
    lines <- c(lines, row(st$step[j], names[j], st$errors[j], format_rate(st$rate[j]),
                          format_deviance(st$deviance[j]), mark))
  }
  if (obj$deviance_source == "refit" && nrow(st)) {
    lines <- c(lines, "  (deviance of each step's model, computed afterwards: the error criterion computes none)")
  }
  lines
}

class_line <- function(obj) {
  sprintf("  %s%d classes (%s); %d samples, %d variables",
          if (!is.null(obj$response)) paste0("response ", obj$response, ": ") else "",
          length(obj$lev), paste(obj$lev, obj$counts, collapse = ", "), obj$n, obj$p)
}

# "(3 samples deleted due to missingness)", as summary.lm says it.
dropped_line <- function(na) {
  if (is.null(na) || !length(na)) return(character(0))
  sprintf("  (%d %s deleted due to missingness)", length(na), plural(length(na), "sample"))
}

index_ties_line <- function(k) {
  sprintf("  note: %d %s took the lowest-numbered of several candidates tied at the fewest errors after the training error stopped falling; ties = \"deviance\" breaks such ties by deviance",
          k, plural(k, "step"))
}

#' Print, summarise and plot a forward selection
#'
#' \code{print()} shows the step table as the command line \code{vesk
#' select} prints it: the prior-only rule (step 0), then one row per step
#' with the variable taken, the training samples it leaves misclassified and
#' the deviance; the options line says which tie rule ran and whether the
#' table was built. \code{summary()} adds the class means and variances of
#' the selected variables. \code{plot()} draws the training errors (left
#' axis) and the deviance (right axis) by step, the rejected candidate
#' circled.
#'
#' @param x,object An object of class \code{"vesk"}.
#' @param digits Significant digits of the class means.
#' @param ... Unused (\code{plot()}: passed to \code{plot.default}).
#' @return \code{print()} and \code{plot()}: \code{x}, invisibly;
#'   \code{summary()}: an object of class \code{"summary.vesk"}.
#' @examples
#' fit <- vesk(lineage ~ . - molecular, data = all_leukemia, criterion = "deviance",
#'             n_features = 3)
#' fit
#' summary(fit)
#' plot(fit)
#' @export
print.vesk <- function(x, ...) {
  cat("vesk forward selection\n")
  cat(class_line(x), "\n", sep = "")
  for (line in dropped_line(x$na.action)) cat(line, "\n", sep = "")
  cat("  ", describe_options(x$options, x$tabulated), "\n", sep = "")
  if (x$n_forced) cat("  forced in: ", paste(x$selected[seq_len(x$n_forced)], collapse = ", "), "\n", sep = "")
  cat("\n", paste(step_lines(x), collapse = "\n"), "\n\n", sep = "")
  cat(sprintf("  selected (%d): %s\n", length(x$selected),
              if (length(x$selected)) paste(x$selected, collapse = ", ") else "none"))
  if (!is.null(x$rejected)) {
    e <- x$steps$errors[nrow(x$steps)]
    cat(sprintf("  stopped: the best next candidate, %s, would leave %d %s\n",
                x$rejected, e, plural(e, "error")))
  }
  if (isTRUE(x$short)) {
    cat(sprintf("  ended short: no candidate could be taken after %d variables\n",
                length(x$selected)))
  }
  if (identical(x$ties, "index") && isTRUE(x$index_ties > 0L)) cat(index_ties_line(x$index_ties), "\n", sep = "")
  invisible(x)
}

#' @rdname print.vesk
#' @export
summary.vesk <- function(object, ...) {
  structure(list(object = object, means = object$fit$means[, object$selected, drop = FALSE],
                 var = if (is.matrix(object$fit$var)) object$fit$var[, object$selected, drop = FALSE]
                       else object$fit$var[object$selected]),
            class = "summary.vesk")
}

#' @rdname print.vesk
#' @export
print.summary.vesk <- function(x, digits = getOption("digits") - 3L, ...) {
  obj <- x$object
  if (!is.null(obj$call)) {
    cat("Call:\n")
    print(obj$call)
    cat("\n")
  }
  print(obj)
  cat("\nPrior probabilities of classes:\n")
  print(obj$prior, digits = digits)
  if (length(obj$selected)) {
    cat("\nClass means of the selected variables:\n")
    print(x$means, digits = digits)
    cat(if (is.matrix(x$var)) "\nVariances within each class:\n" else "\nPooled variances:\n")
    print(x$var, digits = digits)
  }
  invisible(x)
}

#' Classify new samples with the selected variables
#'
#' @param object An object of class \code{"vesk"}.
#' @param newdata A matrix or data frame holding the selected variables,
#'   matched by name (for a formula fit, the variables of its formula, which
#'   are computed again); a matrix without column names holds all the
#'   variables of the fit in their order. Omitted: the training samples,
#'   evaluated again from the call, as \code{MASS::lda} does.
#' @param type \code{"class"} or \code{"prob"} (partial matching), as for
#'   \code{\link{predict.dlda}}.
#' @param ... Unused.
#' @return A factor with the levels of the training response, or a matrix
#'   of posterior probabilities with one column per class. With no variable
#'   selected every row holds the priors.
#' @examples
#' fit <- vesk(lineage ~ . - molecular, data = all_leukemia)
#' predict(fit, all_leukemia[c(1, 128), ])
#' table(predict(fit), all_leukemia$lineage)
#' @export
predict.vesk <- function(object, newdata, type = c("class", "prob"), ...) {
  type <- check_choice(type, c("class", "prob"), "type")
  if (missing(newdata)) newdata <- NULL
  predictions(object$fit, predictors(object, newdata, object$fit$vars, parent.frame()), type)
}

#' @rdname print.vesk
#' @export
plot.vesk <- function(x, ...) {
  st <- x$steps
  steps <- c(0, st$step)
  errors <- c(x$baseline$errors, st$errors)
  dev <- c(x$baseline$deviance, st$deviance)
  op <- graphics::par(mar = c(5, 4, 4, 4.5) + 0.1)
  on.exit(graphics::par(op))
  graphics::plot(steps, errors, type = "b", pch = 19, col = "steelblue", ylim = c(0, max(errors)),
                 xaxt = "n", xlab = "step (variables added)",
                 ylab = sprintf("misclassified training samples (of %d)", x$n),
                 main = paste("vesk:", paste(x$lev, collapse = ", ")), ...)
  graphics::axis(1, at = steps)
  if (any(st$rejected)) {
    j <- which(st$rejected)
    graphics::points(st$step[j], st$errors[j], cex = 2.2, col = "firebrick")
  }
  ok <- is.finite(dev)
  if (any(ok)) {
    graphics::par(new = TRUE)
    graphics::plot(steps[ok], dev[ok], type = "b", pch = 15, lty = 3, col = "darkorange",
                   axes = FALSE, xlab = "", ylab = "", xlim = range(steps),
                   ylim = c(0, max(dev[ok])))
    graphics::axis(4)
    graphics::mtext("deviance", side = 4, line = 3, col = "darkorange")
  }
  graphics::legend("topright", bty = "n",
                   legend = c("errors (training)", if (any(ok)) "deviance",
                              if (any(st$rejected)) "rejected candidate"),
                   col = c("steelblue", if (any(ok)) "darkorange", if (any(st$rejected)) "firebrick"),
                   pch = c(19, if (any(ok)) 15, if (any(st$rejected)) 1))
  invisible(x)
}
