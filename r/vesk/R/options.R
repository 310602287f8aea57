# The selection options of vesk() and cv_vesk(), checked once.

check_options <- function(model, criterion, n_features, loo, tabulate, prior, force, exclude,
                          var_smoothing) {
  model <- check_choice(model, c("linear", "quadratic"), "model")
  criterion <- check_choice(criterion, c("error", "deviance"), "criterion")
  if (identical(n_features, "auto")) {
    c_steps <- NULL
  } else if (is.numeric(n_features) && length(n_features) == 1L && is.finite(n_features) &&
             n_features == round(n_features) && n_features >= 1 && n_features <= .int_max) {
    c_steps <- as.integer(n_features)
  } else {
    stop_arg("n_features", "expected \"auto\" or a whole number >= 1, got ",
             paste(deparse(n_features), collapse = ""))
  }
  loo <- check_flag(loo, "loo")
  if (!(identical(tabulate, "auto") || isTRUE(tabulate) || isFALSE(tabulate))) {
    stop_arg("tabulate", "expected \"auto\", TRUE or FALSE, got ", paste(deparse(tabulate), collapse = ""))
  }
  if (!is.null(prior) && !is.numeric(prior) && !identical(prior, "uniform")) {
    stop_arg("prior", "expected NULL (class proportions), \"uniform\" or one number per class")
  }
  list(model = model, quadratic = model == "quadratic", criterion = criterion,
       n_features = c_steps, loo = loo, tabulate = tabulate, prior = prior, force = force,
       exclude = exclude, var_smoothing = check_var_smoothing(var_smoothing))
}

# force and exclude as sorted column indices of x, checked against each other.
resolve_variables <- function(o, vars) {
  o$forced <- variable_indices(o$force, vars, "force")
  o$excluded <- variable_indices(o$exclude, vars, "exclude")
  both <- intersect(o$forced, o$excluded)
  if (length(both)) {
    stop_arg("force, exclude", quoted(vars[both[1]]), " is both forced in and excluded")
  }
  F <- length(o$forced)
  o$n_free <- length(vars) - F - length(o$excluded)
  if (!is.null(o$n_features) && !(F < o$n_features && o$n_features <= F + o$n_free)) {
    stop_arg("n_features", sprintf("%d is out of range: with %d forced-in and %d free variables it must be more than %d and at most %d",
                                   o$n_features, F, o$n_free, F, F + o$n_free))
  }
  o
}

describe_options <- function(o, prior_words = NULL) {
  stop_rule <- if (is.null(o$n_features)) "automatic stopping" else sprintf("%d variables", o$n_features)
  priors <- if (is.null(o$prior)) "class frequencies"
            else if (identical(o$prior, "uniform")) "uniform"
            else if (!is.null(names(o$prior))) paste0(names(o$prior), "=", format(o$prior), collapse = ",")
            else paste(format(o$prior), collapse = ",")
  tab <- if (identical(o$tabulate, "auto")) "auto" else if (isTRUE(o$tabulate)) "yes" else "no"
  sprintf("%s model, %s criterion, %s, leave-one-out %s, priors %s%s, tabulate %s",
          o$model, o$criterion, stop_rule, if (o$loo) "yes" else "no", priors,
          if (is.null(prior_words)) "" else prior_words, tab)
}
