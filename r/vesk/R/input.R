# Checks of the user's input, shared by every fitting function. Each failure
# stops with a message that starts with the argument's name.

# The call of the method that calls this, shown under the generic's name.
generic_call <- function(name) {
  call <- sys.call(-1L)
  call <- match.call(sys.function(-1L), call, expand.dots = TRUE, envir = parent.frame(2L))
  call[[1L]] <- as.name(name)
  call
}

stop_arg <- function(arg, ...) stop(arg, ": ", ..., call. = FALSE)

quoted <- function(x) paste0("'", x, "'", collapse = ", ")

# A numeric matrix from a matrix or a data frame of numeric columns.
as_numeric_matrix <- function(x, arg = "x") {
  if (is.data.frame(x)) {
    ok <- vapply(x, function(col) (is.numeric(col) || is.logical(col)) && is.null(dim(col)),
                 logical(1))
    if (!all(ok)) {
      bad <- names(x)[!ok]
      stop_arg(arg, sprintf("column%s %s %s not numeric", if (length(bad) > 1) "s" else "",
                            quoted(utils::head(bad, 5)), if (length(bad) > 1) "are" else "is"),
               if (length(bad) > 5) sprintf(" (and %d more)", length(bad) - 5) else "")
    }
    rn <- attr(x, "row.names")
    x <- if (length(x)) as.matrix(x) else matrix(numeric(0), nrow = nrow(x), ncol = 0)
    if (is.character(rn)) rownames(x) <- rn
  } else if (is.vector(x) && is.atomic(x) && !is.character(x)) {
    x <- matrix(x, ncol = 1L)
  }
  if (!is.matrix(x)) {
    stop_arg(arg, "expected a numeric matrix or data frame, got an object of class ",
             quoted(class(x)[1]))
  }
  if (!(is.numeric(x) || is.logical(x))) {
    stop_arg(arg, "expected a numeric matrix or data frame, got a ", typeof(x), " matrix")
  }
  if (storage.mode(x) != "double") storage.mode(x) <- "double"
  x
}

# Refuses NaN, NA and infinity left in x after na.action.
check_finite <- function(x, arg = "x") {
  if (!all(is.finite(x))) {
    if (anyNA(x)) {
      stop_arg(arg, "contains missing values (NA or NaN); remove them or use na.action = na.omit")
    }
    stop_arg(arg, "contains infinite values; every value must be finite")
  }
}

variable_names <- function(x) {
  cn <- colnames(x)
  if (is.null(cn)) cn <- paste0("V", seq_len(ncol(x)))
  cn
}

as_response <- function(y, arg = "y") {
  if (is.factor(y)) return(y)
  if (is.character(y) || is.logical(y) || (is.numeric(y) && is.null(dim(y)))) {
    if (is.numeric(y) && any(is.finite(y) & y != round(y))) {
      stop_arg(arg, "expected class labels (a factor or character vector), got non-integer numbers")
    }
    return(factor(y))
  }
  stop_arg(arg, "expected a factor or character vector of class labels, got an object of class ",
           quoted(class(y)[1]))
}

# x and y after na.action, with y a factor of the classes present.
training_xy <- function(x, y, na.action, arg_x = "x", arg_y = "y") {
  x <- as_numeric_matrix(x, arg_x)
  if (missing(y) || is.null(y)) stop_arg(arg_y, "the class labels are missing")
  if (length(y) != nrow(x)) {
    stop_arg(arg_y, sprintf("has %d labels but %s has %d rows", length(y), arg_x, nrow(x)))
  }
  y <- as_response(y, arg_y)
  named <- !is.null(colnames(x))
  mf <- stats::model.frame(y ~ x, data = list(x = x, y = y), na.action = na.action)
  omitted <- attr(mf, "na.action")
  x <- mf$x
  y <- mf$y
  if (is.null(colnames(x))) colnames(x) <- variable_names(x)
  if (anyNA(y)) stop_arg(arg_y, "contains missing labels; remove them or use na.action = na.omit")
  check_finite(x, arg_x)
  if (nrow(x) == 0L) stop_arg(arg_x, "no samples left (after na.action)")
  if (ncol(x) == 0L) stop_arg(arg_x, "has no variables")
  counts <- table(y)
  if (any(counts == 0L)) {
    empty <- names(counts)[counts == 0L]
    warning(sprintf("%s: class%s %s %s no samples and %s dropped", arg_y,
                    if (length(empty) > 1) "es" else "", quoted(empty),
                    if (length(empty) > 1) "have" else "has",
                    if (length(empty) > 1) "are" else "is"), call. = FALSE)
    y <- droplevels(y)
  }
  if (nlevels(y) < 2L) {
    stop_arg(arg_y, sprintf("needs samples of at least two classes, got one (%s)", quoted(levels(y))))
  }
  check_dims(nrow(x), ncol(x), nlevels(y), arg_x)
  list(x = x, y = y, na.action = omitted, named = named)
}

# The predictors and response named by a formula, evaluated in data. A
# right-hand side made of '.' and removed names only (y ~ ., y ~ . - a) is
# expanded without terms(), which would build a variables x terms matrix.
formula_xy <- function(formula, data, env) {
  if (!inherits(formula, "formula") || length(formula) != 3L) {
    stop_arg("formula", "expected a two-sided formula such as y ~ .")
  }
  if (missing(data) || is.null(data)) data <- environment(formula)
  if (is.matrix(data)) data <- as.data.frame(data)
  lhs <- formula[[2L]]
  rhs <- formula[[3L]]
  y <- eval(lhs, data, env)
  response <- all.vars(lhs)
  removed <- character(0)
  dot_only <- function(e) {
    if (identical(e, quote(.))) return(TRUE)
    if (is.call(e) && identical(e[[1L]], as.name("-")) && length(e) == 3L && is.name(e[[3L]])) {
      removed <<- c(removed, as.character(e[[3L]]))
      return(dot_only(e[[2L]]))
    }
    if (is.call(e) && identical(e[[1L]], as.name("(")) ) return(dot_only(e[[2L]]))
    FALSE
  }
  if (is.data.frame(data) && dot_only(rhs)) {
    unknown <- setdiff(removed, names(data))
    if (length(unknown)) stop_arg("formula", "no variable named ", quoted(unknown[1]), " in data")
    vars <- setdiff(names(data), c(response, removed))
    x <- data[vars]
  } else {
    tt <- stats::terms(formula, data = if (is.data.frame(data)) data else NULL)
    if (any(attr(tt, "order") > 1L)) {
      stop_arg("formula", "interaction terms are not supported; list the variables")
    }
    fac <- attr(tt, "factors")
    exprs <- attr(tt, "variables")[-1L]
    cols <- apply(fac, 2L, function(col) which(col > 0))
    x <- lapply(exprs[cols], eval, data, env)
    names(x) <- vapply(exprs[cols], function(e) paste(deparse(e, backtick = FALSE), collapse = ""),
                       character(1))
    x <- as.data.frame(x, check.names = FALSE, optional = TRUE)
    if (is.data.frame(data)) attr(x, "row.names") <- attr(data, "row.names")
  }
  list(x = x, y = y, response = paste(deparse(lhs), collapse = ""))
}

# Subset rows of x and y by a subset expression's value.
subset_xy <- function(xy, r) {
  if (is.null(r)) return(xy)
  if (is.logical(r)) r <- r & !is.na(r)
  xy$x <- xy$x[r, , drop = FALSE]
  xy$y <- xy$y[r]
  xy
}

check_flag <- function(value, arg) {
  if (!is.logical(value) || length(value) != 1L || is.na(value)) {
    stop_arg(arg, "expected TRUE or FALSE, got ", paste(deparse(value), collapse = ""))
  }
  value
}

check_choice <- function(value, choices, arg) {
  if (!is.character(value) || length(value) < 1L) {
    stop_arg(arg, "expected one of ", paste0('"', choices, '"', collapse = ", "))
  }
  if (length(value) > 1L && identical(value, choices)) return(choices[1L])
  if (length(value) != 1L || !value %in% choices) {
    stop_arg(arg, "expected one of ", paste0('"', choices, '"', collapse = ", "),
             ", got ", paste(deparse(value), collapse = ""))
  }
  value
}

check_var_smoothing <- function(value) {
  if (!is.numeric(value) || length(value) != 1L || !is.finite(value) || value < 0) {
    stop_arg("var_smoothing", "expected one finite number >= 0, got ",
             paste(deparse(value), collapse = ""))
  }
  as.numeric(value)
}

# Priors in level order, summing to one. NULL: the class proportions.
resolve_prior <- function(prior, counts) {
  lev <- names(counts)
  K <- length(counts)
  if (is.null(prior)) return(stats::setNames(as.numeric(counts) / sum(counts), lev))
  if (is.character(prior) && length(prior) == 1L && prior == "uniform") {
    return(stats::setNames(rep(1 / K, K), lev))
  }
  if (!is.numeric(prior)) {
    stop_arg("prior", sprintf("expected %d numbers (one per class), \"uniform\" or NULL", K))
  }
  if (length(prior) != K) {
    stop_arg("prior", sprintf("%d values for %d classes (%s)", length(prior), K, quoted(lev)))
  }
  if (!is.null(names(prior))) {
    unknown <- setdiff(names(prior), lev)
    if (length(unknown)) stop_arg("prior", "no class named ", quoted(unknown[1]))
    if (anyDuplicated(names(prior))) stop_arg("prior", "a class is named twice")
    prior <- prior[lev]
  }
  if (!all(is.finite(prior)) || any(prior < 0) || !any(prior > 0)) {
    stop_arg("prior", "values must be finite, non-negative and not all zero")
  }
  stats::setNames(as.numeric(prior) / sum(prior), lev)
}

# Smallest class size for the model and leave-one-out.
class_need <- function(quadratic, loo) (if (quadratic) 2L else 1L) + (if (loo) 1L else 0L)

model_words <- function(quadratic, loo) {
  paste0("the ", if (quadratic) "quadratic" else "linear", " model", if (loo) " with loo = TRUE" else "")
}

check_class_sizes <- function(y, quadratic, loo, arg = "y") {
  counts <- table(y)
  need <- class_need(quadratic, loo)
  small <- which(counts < need)
  if (length(small)) {
    k <- small[1]
    stop_arg(arg, sprintf("class %s has %d sample%s; %s needs at least %d per class",
                          quoted(names(counts)[k]), counts[k], if (counts[k] == 1) "" else "s",
                          model_words(quadratic, loo), need))
  }
  n <- length(y)
  K <- length(counts)
  dof <- if (loo) 2L else 1L
  if (!quadratic && n - K < dof) {
    stop_arg(arg, sprintf("%s needs at least %d more sample%s than classes, got %d samples in %d classes",
                          model_words(quadratic, loo), dof, if (dof > 1) "s" else "", n, K))
  }
  invisible(counts)
}

# 1-based indices of the variables named by force or exclude: names,
# indices or a logical mask.
variable_indices <- function(value, names, arg) {
  p <- length(names)
  if (is.null(value) || length(value) == 0L) return(integer(0))
  if (is.character(value)) {
    idx <- match(value, names)
    if (anyNA(idx)) stop_arg(arg, "no variable named ", quoted(value[is.na(idx)][1]))
  } else if (is.logical(value)) {
    if (length(value) != p || anyNA(value)) {
      stop_arg(arg, sprintf("a logical mask needs one TRUE/FALSE per variable (%d), got %d values",
                            p, length(value)))
    }
    idx <- which(value)
  } else if (is.numeric(value)) {
    if (anyNA(value) || any(value != round(value)) || any(value < 1 | value > p)) {
      bad <- value[is.na(value) | value != round(value) | value < 1 | value > p][1]
      stop_arg(arg, sprintf("index %s is not a variable number in 1..%d", format(bad), p))
    }
    idx <- as.integer(value)
  } else {
    stop_arg(arg, "expected variable names, indices or a logical mask")
  }
  sort(unique(idx))
}
