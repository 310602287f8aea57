# One selection run on checked data: the library's fit of all variables,
# the selection, and each step's record.

.table_budget <- 2^30  # bytes the table may take under tabulate = "auto"

select_core <- function(x, y, o, step_deviances = TRUE) {
  check_class_sizes(y, o$quadratic, o$loo)
  n <- nrow(x)
  p <- ncol(x)
  K <- nlevels(y)
  vars <- colnames(x)
  forced <- logical(p)
  forced[o$forced] <- TRUE
  excluded <- logical(p)
  excluded[o$excluded] <- TRUE
  F <- length(o$forced)
  auto <- is.null(o$n_features)
  steps <- if (auto) -p else o$n_features
  tab <- if (identical(o$tabulate, "auto")) 8 * as.numeric(n) * p * K <= .table_budget else o$tabulate

  fit <- fit_model(x, y, o$quadratic, o$prior, o$var_smoothing, skip = o$excluded)
  run <- function(forced, excluded, deviance, tabulate, steps) {
    native_select(x, fit$codes, fit, fit$prior, forced, excluded, o$quadratic, deviance,
                  tabulate, o$loo, steps)
  }
  sel <- run(forced, excluded, o$criterion == "deviance", tab, steps)

  support <- sel$selected != 0L
  n_chosen <- sum(support) - F
  G <- length(sel$errors)
  n_steps <- max(0L, min(n_chosen + 1L, G - F))
  slots <- F + seq_len(n_steps)
  chosen <- sel$path[F + seq_len(n_chosen)]
  order <- c(o$forced, chosen)
  if (any(chosen < 1L) || !identical(sort(order), which(support))) {
    stop("vesk: the library's selection flags and path disagree", call. = FALSE)
  }
  path <- sel$path[slots]
  path[path == 0L] <- NA_integer_
  errors <- sel$errors[slots]
  deviances <- sel$deviances[slots]
  rejected <- auto && n_steps > n_chosen && !is.na(path[n_steps])

  # The error criterion computes no deviance: each step's is asked of the
  # library again, with the step's model forced in and all else excluded.
  if (o$criterion == "error") {
    deviances <- rep(NA_real_, n_steps)
    if (step_deviances) {
      for (j in seq_len(n_steps)) {
        if (is.na(path[j])) next
        before <- order[seq_len(F + j - 1L)]
        f <- logical(p)
        f[before] <- TRUE
        e <- rep(TRUE, p)
        e[c(before, path[j])] <- FALSE
        one <- run(f, e, TRUE, FALSE, length(before) + 1L)
        deviances[j] <- one$deviances[length(before) + 1L]
      }
    }
  }
  base <- which.max(fit$prior)
  base_dev <- -2 * sum(log(fit$prior / sum(fit$prior))[fit$codes])
  step_table <- data.frame(
    step = seq_len(n_steps),
    variable = vars[path],
    index = path,
    errors = as.integer(errors),
    rate = errors / n,
    deviance = deviances,
    added = seq_len(n_steps) <= n_chosen,
    rejected = rejected & seq_len(n_steps) == n_steps,
    stringsAsFactors = FALSE
  )
  cols <- sort(order)
  model <- dda_object(fit, cols, vars, levels(y), o$quadratic, o$var_smoothing)
  structure(list(
    selected = vars[order], selected_index = order, n_forced = F,
    steps = step_table,
    baseline = list(errors = sum(fit$codes != base), rate = sum(fit$codes != base) / n,
                    deviance = base_dev),
    rejected = if (rejected) vars[path[n_steps]] else NULL,
    fit = model,
    options = o, tabulated = tab, deviance_source = if (o$criterion == "error") "refit" else "selection",
    n = n, p = p, vars = vars, lev = levels(y), counts = fit$counts_named, prior = fit$prior
  ), class = "vesk", full = fit)
}
