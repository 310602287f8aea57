# Formulas as in MASS: the fit keeps how its variables were made (the
# design), and new samples go through the same steps. A right-hand side of
# '.' and plain names only (y ~ ., y ~ . - a) takes data's columns by name
# without terms(), which would build a variables x terms matrix (22,283^2
# integers for an expression array); every other formula goes through
# model.frame() and model.matrix(), so that log(a), I(a^2) or poly(a, 2)
# predict with the training data's transformation.

# list(add, remove) of a right-hand side made of '.', plain names, '+',
# '-' and parentheses, else NULL.
dot_rhs <- function(rhs) {
  add <- character(0)
  remove <- character(0)
  dot <- FALSE
  walk <- function(e, sign) {
    if (identical(e, quote(.))) {
      dot <<- dot || sign > 0
      return(sign > 0)
    }
    if (is.name(e)) {
      if (sign > 0) add <<- c(add, as.character(e)) else remove <<- c(remove, as.character(e))
      return(TRUE)
    }
    if (is.call(e) && identical(e[[1L]], as.name("(")) && length(e) == 2L) {
      return(walk(e[[2L]], sign))
    }
    if (is.call(e) && identical(e[[1L]], as.name("+")) && length(e) == 3L) {
      return(walk(e[[2L]], sign) && walk(e[[3L]], sign))
    }
    if (is.call(e) && identical(e[[1L]], as.name("-")) && length(e) == 3L) {
      return(walk(e[[2L]], sign) && walk(e[[3L]], -sign))
    }
    FALSE
  }
  if (!walk(rhs, 1) || !dot) return(NULL)
  list(add = add, remove = remove)
}

# The model matrix of a model frame, without the intercept: a term that is
# a plain name keeps that name (no backticks), a term of several columns
# (poly(a, 2)) names them as model.matrix() does.
design_matrix <- function(tt, mf) {
  mm <- stats::model.matrix(tt, mf)
  assign <- attr(mm, "assign")
  keep <- assign > 0L
  labels <- attr(tt, "term.labels")
  plain <- vapply(labels, function(l) {
    e <- str2lang(l)
    if (is.name(e)) as.character(e) else l
  }, character(1), USE.NAMES = FALSE)
  width <- tabulate(assign[keep], length(labels))
  cn <- colnames(mm)[keep]
  single <- width[assign[keep]] == 1L
  cn[single] <- plain[assign[keep][single]]
  mm <- mm[, keep, drop = FALSE]
  attr(mm, "assign") <- NULL
  attr(mm, "contrasts") <- NULL
  colnames(mm) <- cn
  mm
}

# The predictors, the response and the design of a formula in data.
formula_data <- function(formula, data) {
  if (!inherits(formula, "formula") || length(formula) != 3L) {
    stop_arg("formula", "expected a two-sided formula such as y ~ .")
  }
  if (is.matrix(data)) data <- as.data.frame(data)
  env <- environment(formula)
  lhs <- formula[[2L]]
  response <- deparsed(lhs)
  dots <- if (is.data.frame(data)) dot_rhs(formula[[3L]]) else NULL
  if (!is.null(dots)) {
    unknown <- setdiff(c(dots$add, dots$remove), names(data))
    if (length(unknown)) stop_arg("formula", "no variable named ", quoted(unknown[1]), " in data")
    # data's columns as they are (repeated names included, for the check
    # of training_data), then added names not among them.
    keep <- !(names(data) %in% c(all.vars(lhs), dots$remove))
    extra <- setdiff(dots$add, c(names(data)[keep], dots$remove))
    cols <- c(which(keep), match(extra, names(data)))
    vars <- names(data)[cols]
    y <- eval(lhs, data, env)
    # Not data[cols], which makes repeated names unique.
    frame <- unclass(data)[cols]
    attr(frame, "row.names") <- .row_names_info(data, 0L)  # automatic ones stay so
    class(frame) <- "data.frame"
    x <- as_numeric_matrix(frame, "x")
    return(list(x = x, y = y, design = list(kind = "names", vars = vars), response = response))
  }
  mf <- stats::model.frame(formula, data = data, na.action = stats::na.pass)
  tt <- attr(mf, "terms")
  if (any(attr(tt, "order") > 1L)) {
    stop_arg("formula", "interaction terms are not supported; list the variables")
  }
  classes <- attr(tt, "dataClasses")[-1L]
  bad <- names(classes)[!(classes == "numeric" | grepl("^nmatrix", classes))]
  if (length(bad)) {
    stop_arg("formula", sprintf("%s %s not numeric (%s); the models take numeric variables only",
                                quoted(utils::head(bad, 5)), plural(length(bad), "is", "are"),
                                paste(unique(classes[bad]), collapse = ", ")))
  }
  x <- design_matrix(tt, mf)
  list(x = x, y = stats::model.response(mf),
       design = list(kind = "terms", terms = stats::delete.response(tt), vars = colnames(x)),
       response = response, terms = tt)
}

# A double matrix of new samples with the columns need (names of the
# design's variables), in that order.
new_matrix <- function(design, newdata, need = design$vars, arg = "newdata") {
  if (is_bioc(newdata)) newdata <- bioc_xy(newdata, NULL, design$assay, arg)$x
  vars <- design$vars
  if (design$kind == "terms") {
    mf <- tryCatch(stats::model.frame(design$terms, as.data.frame(newdata),
                                      na.action = stats::na.pass),
                   error = function(e) stop_arg(arg, conditionMessage(e)))
    x <- design_matrix(design$terms, mf)
    return(x[, need, drop = FALSE])
  }
  if (design$kind == "names" && is.data.frame(newdata)) {
    check_new_names(names(newdata), need, arg)
    newdata <- newdata[need]
  }
  x <- as_numeric_matrix(newdata, arg)
  if (design$kind == "positions" || is.null(colnames(x))) {
    if (ncol(x) != length(vars)) {
      stop_arg(arg, sprintf("has %d columns, but the model was fitted on %d variables%s", ncol(x),
                            length(vars),
                            if (design$kind == "names") " (name the columns to give fewer)" else ""))
    }
    return(x[, match(need, vars), drop = FALSE])
  }
  check_new_names(colnames(x), need, arg)
  x[, need, drop = FALSE]
}

# The rows to predict: newdata through the design, or the training
# samples again when there is none.
predictors <- function(object, newdata, need, env) {
  if (is.null(newdata)) return(training_again(object, env)$x[, need, drop = FALSE])
  new_matrix(object$design, newdata, need)
}

check_new_names <- function(names, need, arg) {
  absent <- setdiff(need, names)
  if (length(absent)) {
    stop_arg(arg, sprintf("no %s %s", plural(length(absent), "variable"),
                          quoted(utils::head(absent, 5))),
             if (length(absent) > 5) sprintf(" (%d in all)", length(absent)) else "")
  }
  twice <- need[need %in% names[duplicated(names)]]
  if (length(twice)) {
    stop_arg(arg, sprintf("%s %s more than once; column names must be unique, so that the model's variables are found",
                          quoted(utils::head(twice, 5)), plural(length(twice), "appears", "appear")))
  }
}

# The model's training samples, evaluated again from the call as MASS's
# predict() does (data changed since the fit give other rows).
training_again <- function(object, env) {
  call <- object$call
  if (!is.null(object$formula)) {
    fenv <- environment(object$formula)
    data <- if (is.null(call$data)) NULL else eval(call$data, fenv)
    d <- formula_data(object$formula, data)
    x <- d$x
    y <- d$y
  } else {
    x <- eval(call$x, env)
    y <- eval(call$y, env)
    if (is_bioc(x)) {
      b <- bioc_xy(x, y, object$design$assay)
      x <- b$x
      y <- b$y
    }
    x <- as_numeric_matrix(x)
  }
  if (nrow(x) < max(object$rows)) {
    stop_arg("newdata", "the training data have changed since the fit; give newdata")
  }
  list(x = x[object$rows, , drop = FALSE], y = y[object$rows])
}

# update(fit, . ~ . - g): the new formula with each '.' replaced by the
# same side of the fit's formula.
update_formula <- function(old, new) {
  swap <- function(e, by) {
    if (identical(e, quote(.))) return(call("(", by))
    if (is.call(e)) for (i in seq_along(e)[-1L]) e[[i]] <- swap(e[[i]], by)
    e
  }
  if (length(new) == 2L) new <- call("~", quote(.), new[[2L]])
  out <- call("~", swap(new[[2L]], old[[2L]]), swap(new[[3L]], old[[3L]]))
  if (identical(out[[2L]], call("(", old[[2L]]))) out[[2L]] <- old[[2L]]
  stats::as.formula(out, env = environment(old))
}

#' Update and re-fit a model
#'
#' Re-evaluates the fit's call with changed arguments, as
#' \code{stats::update} does; a new formula may use \code{.} for the
#' corresponding side of the old one (\code{. ~ . - g} drops \code{g}).
#'
#' @param object A fit of \code{\link{dlda}}, \code{\link{dqda}} or
#'   \code{\link{vesk}}.
#' @param formula. Changes to the formula.
#' @param ... Other arguments to change; \code{NULL} removes one.
#' @param evaluate \code{FALSE} returns the new call unevaluated.
#' @return The new fit, or its call.
#' @examples
#' fit <- dlda(lineage ~ `38319_at` + `41723_s_at` + `1005_at`, data = all_leukemia)
#' update(fit, . ~ . - `1005_at`)
#' @name update.dlda
#' @export
update.dlda <- function(object, formula., ..., evaluate = TRUE) {
  call <- object$call
  if (is.null(call)) stop_arg("object", "has no call to update")
  if (!missing(formula.)) {
    if (is.null(object$formula)) stop_arg("formula.", "the model was not fitted with a formula")
    call$formula <- update_formula(object$formula, formula.)
  }
  extras <- match.call(expand.dots = FALSE)$...
  for (a in names(extras)) call[[a]] <- extras[[a]]
  if (evaluate) eval(call, parent.frame()) else call
}

#' @rdname update.dlda
#' @export
update.dqda <- update.dlda

#' @rdname update.dlda
#' @export
update.vesk <- update.dlda
