#' A caret model: forward selection tuned by the number of variables
#'
#' \code{caret::train(x, y, method = vesk_caret())} tunes \code{n_features},
#' the number of variables that \code{\link{vesk}} selects, by caret's
#' resampling. One selection of the largest size in the grid serves every
#' smaller size of a resample (its first variables are the selection of
#' that size), so a grid costs one selection per resample.
#'
#' @param ... Options of \code{\link{vesk}} fixed for every fit
#'   (\code{model}, \code{criterion}, \code{ties}, \code{loo},
#'   \code{prior}, \code{var_smoothing}, ...).
#' @return A list in the form of caret's custom models.
#' @examples
#' if (requireNamespace("caret", quietly = TRUE)) {
#'   sub <- droplevels(subset(all_leukemia, molecular %in% c("BCR/ABL", "NEG")))
#'   set.seed(1)
#'   tuned <- caret::train(x = as.matrix(sub[, -(1:2)]), y = sub$molecular,
#'                         method = vesk_caret(ties = "deviance"),
#'                         tuneGrid = data.frame(n_features = c(1, 3, 5)),
#'                         trControl = caret::trainControl(method = "cv", number = 5))
#'   tuned$results
#' }
#' @export
vesk_caret <- function(...) {
  fixed <- list(...)
  if ("n_features" %in% names(fixed)) stop_arg("n_features", "is what caret tunes; leave it out")
  do.call(vesk_options, fixed)  # refuses a bad option now rather than in every resample
  list(
    label = "Diagonal discriminant analysis with forward selection (vesk)",
    library = "vesk",
    type = "Classification",
    parameters = data.frame(parameter = "n_features", class = "numeric",
                            label = "#Selected variables"),
    grid = function(x, y, len = NULL, search = "grid") {
      top <- min(ncol(x), 20L)
      len <- if (is.null(len)) 3L else len
      sizes <- if (search == "grid") unique(round(seq(1, top, length.out = min(len, top))))
               else sort(sample.int(top, min(len, top)))
      data.frame(n_features = sizes)
    },
    loop = function(grid) {
      largest <- which.max(grid$n_features)
      list(loop = grid[largest, , drop = FALSE],
           submodels = list(grid[-largest, , drop = FALSE]))
    },
    fit = function(x, y, wts, param, lev, last, weights, classProbs, ...) {
      x <- as.matrix(x)
      do.call(vesk, c(list(x, y, n_features = param$n_features), fixed, list(...)))
    },
    predict = function(modelFit, newdata, submodels = NULL) {
      out <- as.character(predict(modelFit, as.matrix(newdata)))
      if (is.null(submodels)) return(out)
      c(list(out), lapply(submodels$n_features, function(s) {
        as.character(predict(first_variables(modelFit, s), as.matrix(newdata)))
      }))
    },
    prob = function(modelFit, newdata, submodels = NULL) {
      prob <- function(m) as.data.frame(predict(m, as.matrix(newdata), type = "prob"))
      out <- prob(modelFit)
      if (is.null(submodels)) return(out)
      c(list(out), lapply(submodels$n_features, function(s) prob(first_variables(modelFit, s))))
    },
    predictors = function(x, ...) x$selected,
    levels = function(x) x$lev,
    tags = c("Discriminant Analysis", "Feature Selection", "Linear Classifier"),
    sort = function(x) x[order(x$n_features), , drop = FALSE]
  )
}

# The model of the first s variables of a selection: a fixed run of s
# steps takes them, and the fit of a column does not depend on the others.
first_variables <- function(object, s) {
  keep <- object$selected[seq_len(min(s, length(object$selected)))]
  fit <- object$fit
  cols <- fit$vars %in% keep
  fit$means <- fit$means[, cols, drop = FALSE]
  fit$var <- if (is.matrix(fit$var)) fit$var[, cols, drop = FALSE] else fit$var[cols]
  fit$vars <- fit$vars[cols]
  object$fit <- fit
  object$selected <- keep
  object$selected_index <- object$selected_index[seq_along(keep)]
  object
}
