#' Cross-validated error of the whole selection procedure
#'
#' Splits the samples into stratified folds and, for every fold, runs the
#' forward selection of \code{\link{vesk}} on the other folds only (priors,
#' when not given, from those training samples), then classifies the
#' held-out fold with the model selected there. The error so obtained carries
#' no selection bias. Each fold also records the error of the models made of
#' the first 1, 2, ... variables that its selection took, which gives the
#' error by model size.
#'
#' Folds are stratified as the command line deals them: every class in
#' level order, its samples in random order, dealt round the folds, the deal
#' continuing from class to class, so that the folds differ in size by at
#' most one. The random order comes from R's generator (\code{seed}, or
#' \code{set.seed()} before the call). The folds may run in parallel
#' processes (\code{cores}, through \code{parallel::mclapply}); the result
#' is the same whatever the number of cores.
#'
#' @inheritParams vesk
#' @param folds Number of folds, from 2 to the number of samples.
#' @param repeats Number of repetitions with new random folds; the errors
#'   are averaged over them.
#' @param cores Number of processes for the folds (1: none).
#' @param max_features Largest model size of the error-by-size curve under
#'   automatic stopping (with a number \code{n_features} the curve goes up
#'   to it).
#' @param seed \code{NULL}, or a seed for the fold assignment (R's random
#'   state is restored afterwards).
#' @param fold_id \code{NULL}, or the fold of each sample: an integer vector,
#'   or a matrix with one column per repeat. Overrides \code{folds},
#'   \code{repeats} and \code{seed}.
#' @param ... For the formula method, arguments of the default method; for
#'   the default method, the options of \code{\link{vesk}} (\code{model},
#'   \code{criterion}, \code{n_features}, \code{loo}, \code{tabulate},
#'   \code{prior}, \code{force}, \code{exclude}, \code{var_smoothing}).
#' @return An object of class \code{"cv_vesk"}: a list with \code{errors}
#'   (misclassified samples of each repeat), \code{error} (their mean),
#'   \code{rate}, \code{fold_errors} and \code{n_selected} (folds by
#'   repeats), \code{selected} (the variables of every fold's model),
#'   \code{by_size} (a data frame: \code{size}, \code{errors}, \code{rate},
#'   the mean over repeats; \code{NA} where a fold's selection could not
#'   reach the size), \code{fold_id}, \code{given_folds}, \code{folds}, \code{repeats}, \code{n},
#'   \code{options} and \code{call}.
#' @examples
#' cv <- cv_vesk(lineage ~ . - molecular, data = all_leukemia, folds = 5, seed = 1)
#' cv
#' plot(cv)
#' @export
cv_vesk <- function(x, ...) UseMethod("cv_vesk")

#' @rdname cv_vesk
#' @export
cv_vesk.formula <- function(formula, data, ..., subset, na.action = NULL) {
  xy <- formula_xy(formula, data, parent.frame())
  xy$x <- as_numeric_matrix(xy$x, "x")
  if (!missing(subset)) xy <- subset_xy(xy, eval(substitute(subset), data, parent.frame()))
  obj <- cv_vesk.default(xy$x, xy$y, ..., na.action = na.action)
  obj$call <- generic_call("cv_vesk")
  obj
}

stratified_folds <- function(y, k) {
  fold <- integer(length(y))
  start <- 0L
  for (lev in levels(y)) {
    members <- which(y == lev)
    members <- members[sample.int(length(members))]
    fold[members] <- (start + seq_along(members) - 1L) %% k + 1L
    start <- start + length(members)
  }
  fold
}

check_count <- function(value, arg, low, high = .int_max) {
  if (!is.numeric(value) || length(value) != 1L || !is.finite(value) || value != round(value) ||
      value < low || value > high) {
    stop_arg(arg, sprintf("expected a whole number from %d to %d, got %s", low, high,
                          paste(deparse(value), collapse = "")))
  }
  as.integer(value)
}

#' @rdname cv_vesk
#' @export
cv_vesk.default <- function(x, y, folds = 10, repeats = 1, cores = 1, max_features = 10,
                            seed = NULL, fold_id = NULL, model = c("linear", "quadratic"),
                            criterion = c("error", "deviance"), n_features = "auto", loo = FALSE,
                            tabulate = "auto", prior = NULL, force = NULL, exclude = NULL,
                            var_smoothing = 0, na.action = NULL, ...) {
  no_dots(...)
  call <- generic_call("cv_vesk")
  o <- check_options(model, criterion, n_features, loo, tabulate, prior, force, exclude,
                     var_smoothing)
  if (is.null(na.action)) na.action <- getOption("na.action", "na.omit")
  d <- training_xy(x, y, na.action)
  x <- d$x
  y <- d$y
  n <- nrow(x)
  o <- resolve_variables(o, colnames(x))
  check_class_sizes(y, o$quadratic, o$loo)
  cores <- check_count(cores, "cores", 1L)
  max_features <- check_count(max_features, "max_features", 1L)
  given_folds <- !is.null(fold_id)
  if (!given_folds) {
    folds <- check_count(folds, "folds", 2L, n)
    repeats <- check_count(repeats, "repeats", 1L)
    if (!is.null(seed)) {
      had <- exists(".Random.seed", envir = globalenv(), inherits = FALSE)
      old <- if (had) get(".Random.seed", envir = globalenv())
      on.exit(if (had) assign(".Random.seed", old, envir = globalenv())
              else rm(".Random.seed", envir = globalenv()), add = TRUE)
      set.seed(seed)
    }
    fold_id <- vapply(seq_len(repeats), function(r) stratified_folds(y, folds), integer(n))
    fold_id <- matrix(fold_id, nrow = n)
  } else {
    fold_id <- as.matrix(fold_id)
    if (nrow(fold_id) != n || !is.numeric(fold_id) || anyNA(fold_id)) {
      stop_arg("fold_id", sprintf("expected one fold number per sample (%d), as a vector or a matrix with one column per repeat", n))
    }
    storage.mode(fold_id) <- "integer"
    repeats <- ncol(fold_id)
    folds <- length(unique(as.vector(fold_id)))
  }
  need <- class_need(o$quadratic, o$loo)
  tasks <- list()
  for (r in seq_len(repeats)) {
    for (f in sort(unique(fold_id[, r]))) {
      test <- fold_id[, r] == f
      kept <- table(y[!test])
      small <- which(kept < need)
      dof <- if (o$loo) 2L else 1L
      arg <- if (given_folds) "fold_id" else "folds"
      if (length(small)) {
        k <- small[1]
        stop_arg(arg, sprintf("too few samples for these folds: a training part keeps %d of class %s and %s needs %d (use fewer folds)",
                              kept[k], quoted(names(kept)[k]), model_words(o$quadratic, o$loo), need))
      }
      if (!o$quadratic && sum(!test) - length(kept) < dof) {
        stop_arg(arg, sprintf("too few samples for these folds: a training part keeps %d samples of %d classes and %s needs %d more samples than classes",
                              sum(!test), length(kept), model_words(o$quadratic, o$loo), dof))
      }
      tasks[[length(tasks) + 1L]] <- list(repeat_ = r, fold = f, test = which(test))
    }
  }
  F <- length(o$forced)
  top <- if (is.null(o$n_features)) min(F + o$n_free, max(F, max_features)) else o$n_features

  one_fold <- function(task) {
    test <- task$test
    xt <- x[-test, , drop = FALSE]
    yt <- y[-test]
    sel <- select_core(xt, yt, o, step_deviances = FALSE)
    newx <- x[test, , drop = FALSE]
    wrong <- predict.vesk(sel, newx) != y[test]
    # Models of the first variables of a fixed run, size F..top.
    path <- sel$selected_index
    if (is.null(o$n_features) && top > F) {
      ofix <- o
      ofix$n_features <- top
      path <- select_core(xt, yt, ofix, step_deviances = FALSE)$selected_index
    }
    full <- attr(sel, "full")
    sizes <- F:top
    size_errors <- vapply(sizes, function(s) {
      if (s > length(path)) return(NA_integer_)
      m <- dda_object(full, sort(path[seq_len(s)]), colnames(x), levels(y), o$quadratic,
                      o$var_smoothing)
      sum(classes_of(posterior(m, newx[, m$vars, drop = FALSE]), m$lev) != y[test])
    }, integer(1))
    list(wrong = wrong, selected = sel$selected, size_errors = size_errors)
  }
  run_one <- function(task) {
    tryCatch(one_fold(task), error = function(e) {
      structure(sprintf("fold %d of repeat %d: %s", task$fold, task$repeat_, conditionMessage(e)),
                class = "vesk_fold_error")
    })
  }
  results <- if (cores > 1L) {
    parallel::mclapply(tasks, run_one, mc.cores = cores, mc.preschedule = FALSE)
  } else {
    lapply(tasks, run_one)
  }
  for (res in results) {
    if (inherits(res, "vesk_fold_error")) stop(unclass(res), call. = FALSE)
    if (inherits(res, "try-error") || is.null(res)) stop("cv_vesk: a fold's process failed", call. = FALSE)
  }
  fold_errors <- matrix(NA_integer_, folds, repeats)
  n_selected <- matrix(NA_integer_, folds, repeats)
  errors <- integer(repeats)
  size_total <- matrix(0L, length(F:top), repeats)
  for (i in seq_along(tasks)) {
    t <- tasks[[i]]
    res <- results[[i]]
    slot <- match(t$fold, sort(unique(fold_id[, t$repeat_])))
    fold_errors[slot, t$repeat_] <- sum(res$wrong)
    n_selected[slot, t$repeat_] <- length(res$selected)
    errors[t$repeat_] <- errors[t$repeat_] + sum(res$wrong)
    size_total[, t$repeat_] <- size_total[, t$repeat_] + res$size_errors
  }
  by_errors <- rowMeans(size_total)
  structure(list(
    errors = errors, error = mean(errors), rate = mean(errors) / n,
    fold_errors = fold_errors, n_selected = n_selected,
    selected = lapply(results, `[[`, "selected"),
    by_size = data.frame(size = F:top, errors = by_errors, rate = by_errors / n),
    fold_id = fold_id, folds = folds, repeats = repeats, n = n, seed = seed,
    given_folds = given_folds,
    options = o, call = call
  ), class = "cv_vesk")
}

#' Print and plot a cross-validation of the selection
#'
#' @param x An object of class \code{"cv_vesk"}.
#' @param ... Unused (\code{plot()}: passed to \code{plot.default}).
#' @return \code{x}, invisibly.
#' @examples
#' cv <- cv_vesk(lineage ~ . - molecular, data = all_leukemia, folds = 4, seed = 2,
#'               max_features = 4)
#' print(cv)
#' plot(cv)
#' @export
print.cv_vesk <- function(x, ...) {
  low <- min(x$n_selected, na.rm = TRUE)
  high <- max(x$n_selected, na.rm = TRUE)
  spread <- if (low == high) low else paste0(low, "-", high)
  count <- if (x$repeats == 1) sprintf("%d", x$errors)
           else sprintf("%.1f", x$error)
  reps <- if (x$repeats == 1) "" else sprintf(" (mean of %d repeats, %d-%d)", x$repeats,
                                              min(x$errors), max(x$errors))
  cat(sprintf("cross-validated error (%d-fold, %s, selection redone in each fold%s): %s/%d = %s%s; %s variable%s per fold\n",
              x$folds, if (isTRUE(x$given_folds)) "folds given" else "stratified",
              if (is.null(x$seed) || isTRUE(x$given_folds)) "" else paste0(", seed ", x$seed), count, x$n,
              trimws(format_rate(x$rate)), reps, spread, if (high == 1) "" else "s"))
  cat("  ", describe_options(x$options, if (is.null(x$options$prior)) " of each training part" else NULL),
      "\n\n", sep = "")
  cat("  error by model size (the first variables each fold selected):\n")
  b <- x$by_size
  cat(sprintf("  %4s  %8s  %6s\n", "size", "errors", "rate"))
  for (i in seq_len(nrow(b))) {
    e <- if (is.na(b$errors[i])) "-" else if (x$repeats == 1) sprintf("%d", as.integer(b$errors[i]))
         else sprintf("%.1f", b$errors[i])
    cat(sprintf("  %4d  %8s  %6s\n", b$size[i], e,
                if (is.na(b$rate[i])) "-" else format_rate(b$rate[i])))
  }
  invisible(x)
}

#' @rdname print.cv_vesk
#' @export
plot.cv_vesk <- function(x, ...) {
  b <- x$by_size
  ok <- !is.na(b$rate)
  graphics::plot(b$size[ok], 100 * b$rate[ok], type = "b", pch = 19, col = "steelblue",
                 ylim = c(0, 100 * max(c(b$rate[ok], x$rate))), xaxt = "n",
                 xlab = "model size (variables)", ylab = "cross-validated error (%)",
                 main = sprintf("vesk: %d-fold cross-validation", x$folds), ...)
  graphics::axis(1, at = b$size)
  graphics::abline(h = 100 * x$rate, lty = 2, col = "darkgreen")
  graphics::legend("topright", bty = "n", col = c("steelblue", "darkgreen"), lty = c(1, 2),
                   pch = c(19, NA),
                   legend = c("models of the first variables",
                              sprintf("the procedure (%.1f%%)", 100 * x$rate)))
  invisible(x)
}
