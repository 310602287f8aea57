#' Cross-validated error of the whole selection procedure
#'
#' Splits the samples into stratified folds and, for every fold, runs the
#' forward selection of \code{\link{vesk}} on the other folds only (priors,
#' when not given, from those training samples; smoothing from their
#' variances), then classifies the held-out fold with the model selected
#' there. The error so obtained carries no selection bias. Each fold also
#' records the error of the models made of the first 1, 2, ... variables
#' that its selection took, which gives the error by model size, and which
#' variables it selected, which gives the stability table.
#'
#' Folds are stratified as the command line deals them: every class in
#' level order, its samples in random order, dealt round the folds, the deal
#' continuing from class to class, so that the folds differ in size by at
#' most one. The random order comes from R's generator (\code{seed}, or
#' \code{set.seed()} before the call). The folds may run in parallel
#' processes (\code{cores}, through \code{parallel::mclapply}); the result
#' is the same whatever the number of processes.
#'
#' @inheritParams vesk
#' @param folds Number of folds, from 2 to the number of samples.
#' @param repeats Number of repetitions with new random folds; the errors
#'   are averaged over them.
#' @param cores Number of processes for the folds: \code{n > 0} (at most
#'   the folds to run and twice the usable CPUs are used), \code{-1} every
#'   usable CPU (this process's affinity), \code{-m} all but \code{m - 1}
#'   of them. The default is \code{getOption("mc.cores", 1)}.
#' @param mc.cores The same, under the name \code{parallel::mclapply}
#'   uses; overrides \code{cores}.
#' @param max_features Largest model size of the error-by-size curve under
#'   automatic stopping (with a number \code{n_features} the curve goes up
#'   to it).
#' @param seed \code{NULL}, or a whole number for \code{set.seed()} before
#'   the fold assignment (R's random state is restored afterwards).
#' @param fold_id \code{NULL}, or the fold of each sample: a vector of whole
#'   numbers, or a matrix with one column per repeat, or a list giving the
#'   held-out samples of each fold (as \code{caret::createFolds()} returns
#'   them). Given for the samples that the fit uses, or for every row of the
#'   data (then taken at the rows that \code{subset} and \code{na.action}
#'   keep). Overrides \code{folds}, \code{repeats} and \code{seed}.
#' @param ... For the formula method, arguments of the default method; for
#'   the default method, nothing.
#' @return An object of class \code{"cv_vesk"}: a list with \code{errors}
#'   (misclassified samples of each repeat), \code{error} (their mean),
#'   \code{rate}, \code{fold_errors} and \code{n_selected} (folds by
#'   repeats), \code{selected} (the variables of every fold's model),
#'   \code{stability} (a data frame: \code{variable}, \code{folds}, the
#'   number of folds whose model holds it, most often first),
#'   \code{by_size} (a data frame: \code{size}, \code{errors}, \code{rate},
#'   the mean over repeats; \code{NA} where a fold's selection could not
#'   reach the size), \code{fold_id}, \code{given_folds}, \code{folds},
#'   \code{repeats}, \code{n}, \code{cores} (the processes used),
#'   \code{tabulated} (the folds whose runs built the table),
#'   \code{index_ties} (the fold runs whose steps took a candidate by index
#'   among tied ones after the training error stopped falling),
#'   \code{options}, \code{call} and \code{na.action}.
#' @examples
#' cv <- cv_vesk(lineage ~ . - molecular, data = all_leukemia, folds = 5, seed = 1)
#' cv
#' plot(cv)
#' head(cv$stability)
#' @export
cv_vesk <- function(x, ...) UseMethod("cv_vesk")

cv_controls <- function(folds = 10, repeats = 1, cores = getOption("mc.cores", 1L),
                        mc.cores = NULL, max_features = 10, seed = NULL, fold_id = NULL) {
  list(folds = folds, repeats = repeats, cores = if (is.null(mc.cores)) cores else mc.cores,
       max_features = max_features, seed = seed, fold_id = fold_id)
}

#' @rdname cv_vesk
#' @export
cv_vesk.formula <- function(formula, data = NULL, ..., subset, na.action = NULL) {
  call <- generic_call("cv_vesk")
  args <- list(...)
  controls <- do.call(cv_controls, args[intersect(names(args), names(formals(cv_controls)))])
  o <- do.call(vesk_options, args[setdiff(names(args), names(formals(cv_controls)))])
  d <- formula_input(formula, data, if (missing(subset)) NULL else substitute(subset),
                     na.action, parent.frame())
  cv_run(d, o, controls, call)
}

#' @rdname cv_vesk
#' @export
cv_vesk.default <- function(x, y, folds = 10, repeats = 1, cores = getOption("mc.cores", 1L),
                            max_features = 10, seed = NULL, fold_id = NULL,
                            model = c("linear", "quadratic"), criterion = c("error", "deviance"),
                            ties = c("index", "deviance"), n_features = "auto", loo = FALSE,
                            tabulate = "auto", prior = NULL, force = NULL, exclude = NULL,
                            var_smoothing = 0, subset = NULL, na.action = NULL, mc.cores = NULL,
                            ...) {
  call <- generic_call("cv_vesk")
  no_dots(...)
  controls <- cv_controls(folds, repeats, cores, mc.cores, max_features, seed, fold_id)
  o <- vesk_options(model, criterion, ties, n_features, loo, tabulate, prior, force, exclude,
                    var_smoothing)
  d <- training_data(x, y, subset, na.action)
  cv_run(d, o, controls, call)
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

# The fold of each of the n samples from a list of held-out index vectors
# (caret::createFolds()).
folds_from_list <- function(value, n) {
  fold <- integer(n)
  for (f in seq_along(value)) {
    idx <- value[[f]]
    if (!is.numeric(idx) || anyNA(idx) || any(idx != round(idx) | idx < 1 | idx > n)) {
      stop_arg("fold_id", sprintf("element %d of the list is not a vector of sample numbers in 1..%d", f, n))
    }
    twice <- idx[fold[idx] != 0L | duplicated(idx)]
    if (length(twice)) {
      stop_arg("fold_id", sprintf("sample %d is held out by two folds; a list gives each fold's held-out samples (caret::createFolds(y, returnTrain = FALSE))",
                                  twice[1]))
    }
    fold[idx] <- f
  }
  if (any(fold == 0L)) {
    stop_arg("fold_id", sprintf("sample %d is held out by no fold; a list gives each fold's held-out samples, every sample in one",
                                which(fold == 0L)[1]))
  }
  fold
}

# fold_id as an n x repeats integer matrix.
check_fold_id <- function(value, d) {
  n <- nrow(d$x)
  if (is.list(value) && !is.data.frame(value)) value <- folds_from_list(value, n)
  if (is.factor(value)) value <- as.integer(value)
  if (!is.numeric(value) && !is.logical(value)) {
    stop_arg("fold_id", "expected fold numbers (a vector or a matrix with one column per repeat) or a list of held-out samples")
  }
  value <- as.matrix(value)
  full <- d$n_data
  if (!is.null(full) && nrow(value) == full && full != n) value <- value[d$rows, , drop = FALSE]
  if (nrow(value) != n) {
    stop_arg("fold_id", sprintf("has %d rows; give one fold number per sample (%d)", nrow(value), n))
  }
  na <- which(is.na(value), arr.ind = TRUE)
  if (nrow(na)) stop_arg("fold_id", sprintf("sample %d has no fold (NA)", na[1, 1]))
  bad <- which(value != round(value) | abs(value) > .int_max)
  if (length(bad)) {
    stop_arg("fold_id", sprintf("fold numbers must be whole numbers within 32 bits; sample %d has %s",
                                (bad[1] - 1L) %% n + 1L, format(value[bad[1]])))
  }
  storage.mode(value) <- "integer"
  for (r in seq_len(ncol(value))) {
    if (length(unique(value[, r])) < 2L) {
      stop_arg("fold_id", sprintf("%s holds one fold; it needs at least two",
                                  if (ncol(value) > 1L) sprintf("column %d", r) else "it"))
    }
  }
  value
}

check_seed <- function(seed) {
  if (is.null(seed)) return(NULL)
  if (!is.numeric(seed) || length(seed) != 1L || is.na(seed) || seed != round(seed) ||
      abs(seed) > .int_max) {
    stop_arg("seed", sprintf("expected NULL or a whole number from -%.0f to %.0f (set.seed's range), got %s",
                             .int_max, .int_max, deparsed(seed)))
  }
  as.integer(seed)
}

# Processes for the tasks: the library's figure for a request.
check_cores <- function(cores, tasks) {
  if (!is.numeric(cores) || length(cores) != 1L || is.na(cores) || cores != round(cores) ||
      abs(cores) > .int_max) {
    stop_arg("cores", "expected a whole number: n > 0 processes, -1 for every usable CPU, -m for all but m - 1, got ",
             deparsed(cores))
  }
  t <- native_threads(cores, tasks)
  if (t[["use"]] == 0L) {
    stop_arg("cores", sprintf("%s is not a number of processes: give n > 0, or -1 .. -%d (this process may use %d CPUs)",
                              deparsed(cores), t[["cpus"]], t[["cpus"]]))
  }
  t[["use"]]
}

with_seed <- function(seed, expr) {
  if (is.null(seed)) return(expr)
  had <- exists(".Random.seed", envir = globalenv(), inherits = FALSE)
  old <- if (had) get(".Random.seed", envir = globalenv())
  on.exit(if (had) assign(".Random.seed", old, envir = globalenv())
          else rm(".Random.seed", envir = globalenv()))
  set.seed(seed)
  expr
}

# The training part of a fold as training data.
fold_part <- function(d, keep) {
  list(x = d$x[keep, , drop = FALSE], y = d$y[keep], levels = d$levels, design = d$design)
}

cv_run <- function(d, o, controls, call) {
  x <- d$x
  y <- d$y
  n <- nrow(x)
  vars <- colnames(x)
  max_features <- check_count(controls$max_features, "max_features", 1L)
  seed <- check_seed(controls$seed)
  given_folds <- !is.null(controls$fold_id)
  if (given_folds) {
    fold_id <- check_fold_id(controls$fold_id, d)
    repeats <- ncol(fold_id)
    folds <- length(unique(as.vector(fold_id)))
  } else {
    folds <- check_count(controls$folds, "folds", 2L, n)
    repeats <- check_count(controls$repeats, "repeats", 1L)
    fold_id <- with_seed(seed, matrix(vapply(seq_len(repeats), function(r) stratified_folds(y, folds),
                                             integer(n)), nrow = n))
  }
  cores <- check_cores(controls$cores, sum(apply(fold_id, 2L, function(f) length(unique(f)))))
  forced <- variable_flags(o$force, vars, "force")
  excluded <- variable_flags(o$exclude, vars, "exclude")
  F <- sum(forced)
  C <- ncol(x) - F - sum(excluded)
  top <- if (is.null(o$n_features)) min(F + C, max(F, max_features)) else o$n_features
  steps <- if (is.null(o$n_features)) 0L else o$n_features

  # The whole data, then every fold's training part, are checked before
  # anything runs.
  request <- prior_request(o$prior, levels(y))
  check_selection(d, o, request, forced, excluded, if (top > F) top else steps)
  tasks <- list()
  for (r in seq_len(repeats)) {
    for (f in sort(unique(fold_id[, r]))) {
      test <- which(fold_id[, r] == f)
      part <- fold_part(d, -test)
      where <- list(arg = if (given_folds) "fold_id" else "folds",
                    where = sprintf("the training part of fold %d (repeat %d)", f, r))
      check_selection(part, o, request, forced, excluded, if (top > F) top else steps, where)
      tasks[[length(tasks) + 1L]] <- list(repeat_ = r, fold = f, test = test)
    }
  }

  one_fold <- function(task) {
    test <- task$test
    part <- fold_part(d, -test)
    request <- prior_request(o$prior, levels(y))
    newx <- x[test, , drop = FALSE]
    # One fixed run of the curve's largest size: an automatic run takes
    # its first steps, up to the size where the error stops falling.
    fixed <- if (top > F) library_run(part, utils::modifyList(o, list(n_features = top)), request,
                                      forced, excluded, top)
    if (!is.null(o$n_features)) {
      chosen <- fixed
    } else if (!is.null(fixed) && fixed$run$info[["auto_size"]] >= 0L) {
      chosen <- fixed
      chosen$run$order <- fixed$run$order[seq_len(fixed$run$info[["auto_size"]])]
    } else {
      chosen <- library_run(part, o, request, forced, excluded, 0L)
    }
    path <- if (is.null(fixed)) chosen$run$order else fixed$run$order
    full <- chosen$fit
    model_errors <- function(cols) {
      m <- dda_object(full, sort(cols), vars, levels(y), o$quadratic, o$var_smoothing)
      sum(classes_of(posterior(m, newx[, m$vars, drop = FALSE]), m) != y[test])
    }
    sizes <- F:top
    size_errors <- vapply(sizes, function(s) {
      if (s > length(path)) NA_integer_ else model_errors(path[seq_len(s)])
    }, integer(1))
    order <- chosen$run$order
    runs <- list(chosen, fixed)
    list(wrong = model_errors(order), selected = vars[order], size_errors = size_errors,
         index_ties = (if (is.null(fixed)) chosen else fixed)$run$info[["index_ties"]],
         tabulated = any(vapply(runs[!vapply(runs, is.null, logical(1))],
                                function(r) r$run$info[["tabulated"]] == 1L, logical(1))))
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
    fold_errors[slot, t$repeat_] <- res$wrong
    n_selected[slot, t$repeat_] <- length(res$selected)
    errors[t$repeat_] <- errors[t$repeat_] + res$wrong
    size_total[, t$repeat_] <- size_total[, t$repeat_] + res$size_errors
  }
  selected <- lapply(results, `[[`, "selected")
  counts <- table(factor(unlist(selected), levels = vars))
  counts <- counts[counts > 0]
  stability <- data.frame(variable = names(counts), folds = as.integer(counts),
                          stringsAsFactors = FALSE)
  stability <- stability[order(-stability$folds, match(stability$variable, vars)), , drop = FALSE]
  rownames(stability) <- NULL
  by_errors <- rowMeans(size_total)
  structure(list(
    errors = errors, error = mean(errors), rate = mean(errors) / n,
    fold_errors = fold_errors, n_selected = n_selected,
    selected = selected, stability = stability,
    by_size = data.frame(size = F:top, errors = by_errors, rate = by_errors / n),
    fold_id = fold_id, folds = folds, repeats = repeats, n = n, seed = seed,
    given_folds = given_folds, cores = cores,
    index_ties = sum(vapply(results, function(r) r$index_ties > 0L, logical(1))),
    tabulated = sum(vapply(results, `[[`, logical(1), "tabulated")),
    options = o, call = call, na.action = d$na.action
  ), class = "cv_vesk")
}

#' Print and plot a cross-validation of the selection
#'
#' @param x An object of class \code{"cv_vesk"}.
#' @param top Rows of the stability table to print.
#' @param ... Unused (\code{plot()}: passed to \code{plot.default}).
#' @return \code{x}, invisibly.
#' @examples
#' cv <- cv_vesk(lineage ~ . - molecular, data = all_leukemia, folds = 4, seed = 2,
#'               max_features = 4)
#' print(cv)
#' plot(cv)
#' @export
print.cv_vesk <- function(x, top = 10L, ...) {
  low <- min(x$n_selected, na.rm = TRUE)
  high <- max(x$n_selected, na.rm = TRUE)
  spread <- if (low == high) low else paste0(low, "-", high)
  count <- if (x$repeats == 1) sprintf("%d", x$errors) else sprintf("%.1f", x$error)
  reps <- if (x$repeats == 1) "" else sprintf(" (mean of %d repeats, %d-%d)", x$repeats,
                                              min(x$errors), max(x$errors))
  cat(sprintf("cross-validated error (%d-fold, %s, selection redone in each fold%s): %s/%d = %s%s; %s %s per fold\n",
              x$folds, if (isTRUE(x$given_folds)) "folds given" else "stratified",
              if (is.null(x$seed) || isTRUE(x$given_folds)) "" else paste0(", seed ", x$seed), count, x$n,
              trimws(format_rate(x$rate)), reps, spread, plural(high, "variable")))
  line <- describe_options(x$options, prior_suffix = if (is.null(x$options$prior)) " of each training part" else "")
  if (!is.null(x$tabulated)) {
    folds <- length(x$selected)
    line <- paste0(line, if (x$tabulated == 0L) " (no table)"
                         else if (x$tabulated == folds) " (table built)"
                         else sprintf(" (table built in %d of %d folds)", x$tabulated, folds))
  }
  cat("  ", line, "\n", sep = "")
  for (line in dropped_line(x$na.action)) cat(line, "\n", sep = "")
  cat("\n  error by model size (the first variables each fold selected):\n")
  b <- x$by_size
  cat(sprintf("  %4s  %8s  %6s\n", "size", "errors", "rate"))
  for (i in seq_len(nrow(b))) {
    e <- if (is.na(b$errors[i])) "-" else if (x$repeats == 1) sprintf("%d", as.integer(b$errors[i]))
         else sprintf("%.1f", b$errors[i])
    cat(sprintf("  %4d  %8s  %6s\n", b$size[i], e,
                if (is.na(b$rate[i])) "-" else format_rate(b$rate[i])))
  }
  s <- x$stability
  if (!is.null(s) && nrow(s)) {
    shown <- min(nrow(s), check_count(top, "top", 1L))
    cat(sprintf("\n  stability: folds (of %d) in which the procedure selected each variable, most often first%s:\n",
                length(x$selected), if (nrow(s) > shown) sprintf("; %d more in $stability", nrow(s) - shown) else ""))
    cat(sprintf("  %5s  %s\n", "folds", "variable"))
    cat(sprintf("  %5d  %s\n", s$folds[seq_len(shown)], s$variable[seq_len(shown)]), sep = "")
  }
  if (identical(x$options$ties, "index") && isTRUE(x$index_ties > 0L)) {
    cat(sprintf("\n  note: in %d of %d folds, steps of the selection took the lowest-numbered of several candidates tied at the fewest errors after the training error stopped falling; ties = \"deviance\" breaks such ties by deviance\n",
                x$index_ties, length(x$selected)))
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
