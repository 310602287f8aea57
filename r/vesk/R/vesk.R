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
#' \code{var_smoothing}).
#'
#' @inheritParams dlda
#' @param model \code{"linear"} (pooled variances, as \code{\link{dlda}}) or
#'   \code{"quadratic"} (per-class variances, as \code{\link{dqda}}).
#' @param criterion \code{"error"} or \code{"deviance"}: how a step chooses
#'   its variable. The error count decides automatic stopping under both.
#' @param n_features \code{"auto"} or the exact number of variables of the
#'   final model, forced-in ones included (more than the forced-in ones, at
#'   most the forced-in and free ones together).
#' @param loo Score the training samples with the leave-one-out correction
#'   (each sample classified as if it had been left out of the fit). Needs
#'   two samples per class (linear model) or three (quadratic model).
#' @param tabulate \code{TRUE} precomputes all \eqn{n p K} contributions of
#'   the variables (\eqn{8 n p K} bytes), \code{FALSE} computes them on
#'   demand, \code{"auto"} tabulates when the table takes at most 1 GiB. The
#'   result is the same; only speed and memory differ.
#' @param force,exclude Variables put in the model before the search, or
#'   kept out of it: names, column numbers or a logical mask. A variable may
#'   not be in both.
#' @param var_smoothing As for \code{\link{dlda}}; the default 0 stops with
#'   an error naming the variables that are constant within the classes
#'   (excluded variables aside). The Python package and the command line
#'   smooth by default (\code{1e-9}).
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
#'   \code{lev}, \code{vars}, \code{options}, \code{tabulated}, \code{call}
#'   and \code{na.action}. Under the error criterion the deviance of each
#'   step's model is computed afterwards, as the command line does.
#' @seealso \code{\link{cv_vesk}} for an honest error estimate of the
#'   whole procedure, \code{\link{predict.vesk}}, \code{\link{plot.vesk}}.
#' @examples
#' fit <- vesk(lineage ~ . - molecular, data = all_leukemia)
#' fit
#' predict(fit, all_leukemia[1:5, ], type = "prob")
#'
#' sub <- droplevels(subset(all_leukemia, molecular %in% c("ALL1/AF4", "BCR/ABL", "NEG")))
#' x <- as.matrix(sub[, -(1:2)])
#' vesk(x, sub$molecular, criterion = "deviance", n_features = 3)
#' @export
vesk <- function(x, ...) UseMethod("vesk")

no_dots <- function(...) {
  extra <- list(...)
  if (length(extra)) {
    nm <- names(extra)
    stop_arg(if (is.null(nm) || !nzchar(nm[1])) "..." else nm[1], "unused argument")
  }
}

#' @rdname vesk
#' @export
vesk.default <- function(x, y, model = c("linear", "quadratic"), criterion = c("error", "deviance"),
                         n_features = "auto", loo = FALSE, tabulate = "auto", prior = NULL,
                         force = NULL, exclude = NULL, var_smoothing = 0, na.action = NULL, ...) {
  no_dots(...)
  o <- check_options(model, criterion, n_features, loo, tabulate, prior, force, exclude,
                     var_smoothing)
  if (is.null(na.action)) na.action <- getOption("na.action", "na.omit")
  d <- training_xy(x, y, na.action)
  o <- resolve_variables(o, colnames(d$x))
  obj <- select_core(d$x, d$y, o)
  attr(obj, "full") <- NULL
  obj$fit$named <- d$named
  obj$named <- d$named
  obj$call <- generic_call("vesk")
  obj$na.action <- d$na.action
  obj
}

#' @rdname vesk
#' @export
vesk.formula <- function(formula, data, ..., subset, na.action = NULL) {
  xy <- formula_xy(formula, data, parent.frame())
  xy$x <- as_numeric_matrix(xy$x, "x")
  if (!missing(subset)) xy <- subset_xy(xy, eval(substitute(subset), data, parent.frame()))
  obj <- vesk.default(xy$x, xy$y, ..., na.action = na.action)
  obj$call <- generic_call("vesk")
  obj$response <- xy$response
  obj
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

#' Print, summarise and plot a forward selection
#'
#' \code{print()} shows the step table as the command line \code{vesk
#' select} prints it: the prior-only rule (step 0), then one row per step
#' with the variable taken, the training samples it leaves misclassified and
#' the deviance. \code{summary()} adds the class means and variances of the
#' selected variables. \code{plot()} draws the training errors (left axis)
#' and the deviance (right axis) by step, the rejected candidate circled.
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
  cat("  ", describe_options(x$options), "\n", sep = "")
  if (x$n_forced) cat("  forced in: ", paste(x$selected[seq_len(x$n_forced)], collapse = ", "), "\n", sep = "")
  cat("\n", paste(step_lines(x), collapse = "\n"), "\n\n", sep = "")
  cat(sprintf("  selected (%d): %s\n", length(x$selected),
              if (length(x$selected)) paste(x$selected, collapse = ", ") else "none"))
  if (!is.null(x$rejected)) {
    e <- x$steps$errors[nrow(x$steps)]
    cat(sprintf("  stopped: the best next candidate, %s, would leave %d error%s\n",
                x$rejected, e, if (e == 1) "" else "s"))
  }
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
#' @param newdata A matrix or data frame holding the selected variables
#'   (matched by name; without column names, all the variables of the fit
#'   in their order).
#' @param type \code{"class"} or \code{"prob"}, as for
#'   \code{\link{predict.dlda}}.
#' @param ... Unused.
#' @return A factor with the training levels, or a matrix of posterior
#'   probabilities with one column per class. With no variable selected
#'   every row holds the priors.
#' @examples
#' fit <- vesk(lineage ~ . - molecular, data = all_leukemia)
#' predict(fit, all_leukemia[c(1, 128), ])
#' @export
predict.vesk <- function(object, newdata, type = c("class", "prob"), ...) {
  type <- check_choice(type, c("class", "prob"), "type")
  fit <- object$fit
  if (isFALSE(object$named)) {
    x <- new_matrix(fit, newdata, object$vars)[, sort(object$selected_index), drop = FALSE]
  } else {
    x <- new_matrix(fit, newdata)
  }
  post <- posterior(fit, x)
  if (type == "prob") post else stats::setNames(classes_of(post, fit$lev), rownames(post))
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
