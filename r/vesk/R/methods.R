# The methods R users expect of a fitted model: coef, nobs, terms,
# model.frame, summary and plot.

#' Parts of a fitted model
#'
#' \code{coef()} gives the fitted parameters: a matrix with one column per
#' variable and the rows \code{mean:<class>} (the class means) and
#' \code{var} (the pooled variances of \code{dlda}) or \code{var:<class>}
#' (the per-class variances of \code{dqda}). \code{nobs()} is the number of
#' training samples, \code{terms()} the terms of a formula fit and
#' \code{model.frame()} its training samples, evaluated again from the call
#' (the response first, then the model's variables). For a \code{"vesk"}
#' object they refer to the model on the selected variables.
#'
#' @param object,formula A fit of \code{\link{dlda}}, \code{\link{dqda}}
#'   or \code{\link{vesk}}.
#' @param x As \code{object}, for \code{terms()}.
#' @param ... Unused.
#' @return See the description.
#' @examples
#' fit <- dlda(lineage ~ `38319_at` + log(`41723_s_at`), data = all_leukemia)
#' coef(fit)
#' nobs(fit)
#' terms(fit)
#' head(model.frame(fit))
#' @name coef.dlda
#' @export
coef.dlda <- function(object, ...) {
  means <- object$means
  rownames(means) <- paste0("mean:", object$lev)
  var <- if (is.matrix(object$var)) {
    v <- object$var
    rownames(v) <- paste0("var:", object$lev)
    v
  } else {
    matrix(object$var, nrow = 1L, dimnames = list("var", object$vars))
  }
  rbind(means, var)
}

#' @rdname coef.dlda
#' @export
coef.dqda <- coef.dlda

#' @rdname coef.dlda
#' @export
coef.vesk <- function(object, ...) coef(object$fit)

#' @rdname coef.dlda
#' @export
nobs.dlda <- function(object, ...) object$N

#' @rdname coef.dlda
#' @export
nobs.dqda <- nobs.dlda

#' @rdname coef.dlda
#' @export
nobs.vesk <- function(object, ...) object$n

#' @rdname coef.dlda
#' @export
terms.dlda <- function(x, ...) {
  if (!is.null(x$terms)) return(x$terms)
  if (is.null(x$formula)) stop_arg("x", "the model was not fitted with a formula: it has no terms")
  data <- eval(x$call$data, environment(x$formula))
  stats::terms(x$formula, data = data)
}

#' @rdname coef.dlda
#' @export
terms.dqda <- terms.dlda

#' @rdname coef.dlda
#' @export
terms.vesk <- terms.dlda

#' @rdname coef.dlda
#' @export
model.frame.dlda <- function(formula, ...) {
  d <- training_again(formula, parent.frame())
  frame <- data.frame(d$y, d$x, check.names = FALSE)
  names(frame)[1L] <- if (is.null(formula$response)) "y" else formula$response
  rownames(frame) <- rownames(d$x)
  if (!is.null(formula$terms)) attr(frame, "terms") <- formula$terms
  frame
}

#' @rdname coef.dlda
#' @export
model.frame.dqda <- model.frame.dlda

#' @rdname coef.dlda
#' @export
model.frame.vesk <- model.frame.dlda

# Per variable, the F statistic of a one-way analysis of variance of the
# fitted model (between-class over within-class mean square).
separation <- function(object) {
  counts <- as.numeric(object$counts)
  N <- sum(counts)
  K <- length(counts)
  means <- object$means
  centre <- colSums(means * counts) / N
  between <- colSums(counts * sweep(means, 2L, centre)^2) / (K - 1)
  within <- if (is.matrix(object$var)) colSums((counts - 1) * object$var) / (N - K) else object$var
  between / within
}

#' Summarise and plot a fitted model
#'
#' \code{summary()} gives the classes, priors and samples of the fit (with
#' the samples dropped for missing values) and ranks the variables by how
#' well they separate the classes: the F statistic of a one-way analysis of
#' variance, the between-class over the within-class mean square.
#' \code{plot()} draws the class means of the best-separating variables,
#' each in units of its within-class standard deviation around its mean.
#'
#' @param object,x A fit of \code{\link{dlda}} or \code{\link{dqda}}.
#' @param top How many variables to show.
#' @param digits Significant digits.
#' @param ... Unused (\code{plot()}: passed to \code{plot.default}).
#' @return \code{summary()}: an object of class \code{"summary.dlda"};
#'   \code{plot()}: \code{x}, invisibly.
#' @examples
#' fit <- dlda(lineage ~ . - molecular, data = all_leukemia)
#' summary(fit)
#' plot(fit)
#' @name summary.dlda
#' @export
summary.dlda <- function(object, top = 10L, ...) {
  top <- check_count(top, "top", 1L)
  f <- separation(object)
  ord <- order(-f, seq_along(f))[seq_len(min(top, length(f)))]
  structure(list(object = object, separation = data.frame(variable = object$vars[ord], F = f[ord],
                                                          row.names = NULL,
                                                          stringsAsFactors = FALSE),
                 means = object$means[, ord, drop = FALSE]),
            class = "summary.dlda")
}

#' @rdname summary.dlda
#' @export
summary.dqda <- summary.dlda

#' @rdname summary.dlda
#' @export
print.summary.dlda <- function(x, digits = getOption("digits") - 3L, ...) {
  o <- x$object
  cat(if (o$method == "quadratic") "Diagonal quadratic" else "Diagonal linear",
      "discriminant analysis\n")
  if (!is.null(o$call)) {
    cat("\nCall:\n")
    print(o$call)
  }
  cat(sprintf("\n%d samples, %d %s, %d classes (%s)\n", o$N, length(o$vars),
              plural(length(o$vars), "variable"), length(o$lev),
              paste(o$lev, o$counts, collapse = ", ")))
  for (line in dropped_line(o$na.action)) cat(line, "\n", sep = "")
  if (o$epsilon != 0) cat(sprintf("%g added to every variance (var_smoothing %g)\n", o$epsilon, o$var_smoothing))
  cat("\nPrior probabilities of classes:\n")
  print(o$prior, digits = digits)
  cat(sprintf("\nVariables separating the classes best (F statistic of a one-way analysis of variance), %d of %d:\n",
              nrow(x$separation), length(o$vars)))
  table <- cbind(F = x$separation$F, t(x$means))
  rownames(table) <- x$separation$variable
  print(table, digits = digits)
  invisible(x)
}

#' @rdname summary.dlda
#' @export
plot.dlda <- function(x, top = 10L, ...) {
  s <- summary(x, top = top)
  vars <- s$separation$variable
  sd <- sqrt(if (is.matrix(x$var)) colSums((as.numeric(x$counts) - 1) * x$var[, vars, drop = FALSE]) / (x$N - length(x$lev))
             else x$var[vars])
  centre <- colSums(x$means[, vars, drop = FALSE] * as.numeric(x$counts)) / x$N
  z <- sweep(sweep(x$means[, vars, drop = FALSE], 2L, centre), 2L, sd, "/")
  K <- length(x$lev)
  cols <- grDevices::hcl.colors(K, "Dark 3")
  graphics::matplot(seq_along(vars), t(z), type = "p", pch = 19, col = cols, xaxt = "n",
                    xlab = "", ylab = "class mean (within-class SD from the mean)",
                    main = "Class means of the best-separating variables", ...)
  graphics::axis(1, at = seq_along(vars), labels = vars, las = 2, cex.axis = 0.7)
  graphics::abline(h = 0, col = "grey")
  graphics::legend("topright", legend = x$lev, col = cols, pch = 19, bty = "n")
  invisible(x)
}

#' @rdname summary.dlda
#' @export
plot.dqda <- plot.dlda
