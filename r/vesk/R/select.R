# One selection run on training data: the library checks the call, fits
# every variable and runs the selection; what it did comes back in info.

tabulate_code <- function(tabulate) {
  if (identical(tabulate, "auto")) 2L else if (isTRUE(tabulate)) 1L else 0L
}

# The run's options array; steps 0 for automatic stopping.
run_options <- function(o, steps) {
  r <- integer(.n_options)
  r[.opt["model"]] <- as.integer(o$quadratic)
  r[.opt["criterion"]] <- as.integer(o$criterion == "deviance")
  r[.opt["ties"]] <- as.integer(o$ties == "deviance")
  r[.opt["loo"]] <- as.integer(o$loo)
  r[.opt["tabulate"]] <- tabulate_code(o$tabulate)
  r[.opt["steps"]] <- as.integer(steps)
  r[.opt["threads"]] <- 1L
  r
}

# The call's rules, checked by the library before anything is fitted.
# fold: NULL, or where a fold's training part failed (check_call()).
check_selection <- function(d, o, request, forced, excluded, steps, fold = NULL) {
  what <- .check["model"] + .check["selection"] + if (request$mode == 2L) .check["priors"] else 0L
  check_call(what, call_words(d, o$quadratic, o$loo, request$given), y = as.integer(d$y),
             priors = request$given, forced = forced, excluded = excluded,
             options = run_options(o, steps), fold = fold)
}

run_failed <- function(status) {
  if (status == .code["memory"]) {
    stop("vesk: the selection ran out of memory; try tabulate = FALSE, or fewer variables",
         call. = FALSE)
  }
  stop(sprintf("vesk: the selection ended with status %d", status), call. = FALSE)
}

# A checked run: the fit (smoothed, priors resolved), the library's outputs
# and the facts of info, by name.
library_run <- function(d, o, request, forced, excluded, steps) {
  fit <- fit_model(d, o$quadratic, request, o$var_smoothing, excluded)
  r <- native_run(d$x, fit$codes, fit, fit$prior, forced, excluded, run_options(o, steps))
  info <- stats::setNames(r$info, names(.info))
  if (info[["status"]] != .code["ok"]) run_failed(info[["status"]])
  r$info <- info
  r$order <- r$order[seq_len(info[["forced"]] + info[["added"]])]
  list(fit = fit, run = r)
}

# Deviance of each recorded step of an error-criterion run with ties by
# index (which records none): the library's deviance of the step's model,
# the variables before it (forced in, ascending) and its candidate, alone,
# as the command line computes it.
step_deviances <- function(d, fit, o, order, path, F) {
  K <- nlevels(d$y)
  vapply(seq_along(path), function(j) {
    if (is.na(path[j])) return(NA_real_)
    cols <- c(sort(order[seq_len(F + j - 1L)]), path[j])
    q <- length(cols)
    sub <- list(means = matrix(fit$means, nrow = K)[, cols, drop = FALSE],
                vars = if (o$quadratic) matrix(fit$vars, nrow = K)[, cols, drop = FALSE]
                       else fit$vars[cols],
                counts = fit$counts)
    od <- o
    od$criterion <- "deviance"
    od$tabulate <- FALSE
    forced <- c(rep(1L, q - 1L), 0L)
    r <- native_run(d$x[, cols, drop = FALSE], fit$codes, sub, fit$prior, forced, integer(q),
                    run_options(od, q))
    if (r$info[.info["status"]] != .code["ok"]) run_failed(r$info[.info["status"]])
    r$deviances[1L]
  }, numeric(1))
}

# The whole selection on training data d (training_data()) with options o
# (check_options()): the "vesk" object's parts.
select_core <- function(d, o, deviances = TRUE) {
  x <- d$x
  n <- nrow(x)
  vars <- colnames(x)
  request <- prior_request(o$prior, levels(d$y))
  forced <- variable_flags(o$force, vars, "force")
  excluded <- variable_flags(o$exclude, vars, "exclude")
  steps <- if (is.null(o$n_features)) 0L else o$n_features
  check_selection(d, o, request, forced, excluded, steps)
  lr <- library_run(d, o, request, forced, excluded, steps)
  fit <- lr$fit
  r <- lr$run
  info <- r$info
  F <- info[["forced"]]
  n_steps <- info[["steps"]]
  path <- r$path[seq_len(n_steps)]
  path[path == 0L] <- NA_integer_
  errors <- r$errors[seq_len(n_steps)]
  by_run <- o$criterion == "deviance" || o$ties == "deviance"
  dev <- if (by_run) r$deviances[seq_len(n_steps)]
         else if (deviances) step_deviances(d, fit, o, r$order, path, F)
         else rep(NA_real_, n_steps)
  added <- info[["added"]]
  step_table <- data.frame(
    step = seq_len(n_steps),
    variable = vars[path],
    index = path,
    errors = as.integer(errors),
    rate = errors / n,
    deviance = dev,
    added = seq_len(n_steps) <= added,
    rejected = info[["rejected"]] > 0L & seq_len(n_steps) == n_steps,
    stringsAsFactors = FALSE
  )
  prior <- fit$prior
  base_dev <- -2 * sum(log(prior)[fit$codes])
  model <- dda_object(fit, sort(r$order), vars, levels(d$y), o$quadratic, o$var_smoothing)
  structure(list(
    selected = vars[r$order], selected_index = r$order, n_forced = F,
    steps = step_table,
    baseline = list(errors = info[["baseline"]], rate = info[["baseline"]] / n,
                    deviance = base_dev),
    rejected = if (info[["rejected"]] > 0L) vars[info[["rejected"]]] else NULL,
    fit = model,
    options = o, tabulated = info[["tabulated"]] == 1L, ties = o$ties,
    index_ties = info[["index_ties"]], short = info[["short"]] == 1L,
    auto_size = info[["auto_size"]],
    deviance_source = if (by_run) "selection" else "refit",
    n = n, p = ncol(x), vars = vars, lev = levels(d$y), counts = fit$counts_named,
    prior = prior
  ), class = "vesk", full = fit)
}
