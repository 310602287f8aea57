# The user's training data as the library takes it: a double matrix with
# unique variable names, a factor of classes, the samples chosen by subset
# and na.action. Each failure stops with a message that starts with the
# argument's name.

stop_arg <- function(arg, ...) stop(arg, ": ", ..., call. = FALSE)

quoted <- function(x) paste0("'", x, "'", collapse = ", ")

deparsed <- function(x) paste(deparse(x), collapse = "")

# The call of the method that calls this, shown under the generic's name.
generic_call <- function(name) {
  call <- sys.call(-1L)
  call <- match.call(sys.function(-1L), call, expand.dots = TRUE, envir = parent.frame(2L))
  call[[1L]] <- as.name(name)
  call
}

no_dots <- function(...) {
  extra <- list(...)
  if (length(extra)) {
    nm <- names(extra)
    stop_arg(if (is.null(nm) || !nzchar(nm[1])) "..." else nm[1], "unused argument")
  }
}

# A double matrix from a matrix or a data frame of numeric columns.
as_numeric_matrix <- function(x, arg = "x") {
  if (is.data.frame(x)) {
    ok <- vapply(x, function(col) (is.numeric(col) || is.logical(col)) && is.null(dim(col)),
                 logical(1))
    if (!all(ok)) {
      bad <- names(x)[!ok]
      stop_arg(arg, sprintf("%s %s %s not numeric", plural(length(bad), "column"),
                            quoted(utils::head(bad, 5)), plural(length(bad), "is", "are")),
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

# The variable names of x: its column names, which must be unique and not
# empty, or V1, V2, ... when it has none (named = FALSE).
variable_names <- function(x, arg = "x") {
  cn <- colnames(x)
  if (is.null(cn)) return(list(vars = sprintf("V%d", seq_len(ncol(x))), named = FALSE))
  check <- native_names(cn)
  if (check[1] > 0L) {
    empty <- which(is.na(cn) | !nzchar(cn))
    stop_arg(arg, sprintf("%s %s %s no name; name every column (or none, for V1, V2, ...)",
                          plural(length(empty), "column"),
                          paste(utils::head(empty, 5), collapse = ", "),
                          plural(length(empty), "has", "have")))
  }
  if (check[2] > 0L || (check[3] > 0L && anyDuplicated(cn))) {
    shared <- unique(cn[duplicated(cn)])
    stop_arg(arg, sprintf("column names must be unique: %d %s more than once (%s%s); predictions look variables up by name, so make them unique, for instance with colnames(x) <- make.unique(colnames(x))",
                          length(shared), plural(length(shared), "name appears", "names appear"),
                          quoted(utils::head(shared, 3)), if (length(shared) > 3) ", ..." else ""))
  }
  list(vars = cn, named = TRUE)
}

# The class labels as a factor. Levels stay as given (the factor's order
# decides ties); NaN is refused, as it is no label.
as_response <- function(y, arg = "y") {
  if (is.factor(y)) return(y)
  if (is.character(y) || is.logical(y) || (is.numeric(y) && is.null(dim(y)))) {
    if (is.numeric(y)) {
      nan <- which(is.nan(y))
      if (length(nan)) {
        stop_arg(arg, sprintf("contains NaN (sample %d); every sample needs a class label (NA marks a missing one)",
                              nan[1]))
      }
      if (any(is.finite(y) & y != round(y))) {
        stop_arg(arg, "expected class labels (a factor or character vector), got non-integer numbers")
      }
    }
    return(factor(y))
  }
  stop_arg(arg, "expected a factor or character vector of class labels, got an object of class ",
           quoted(class(y)[1]))
}

# na.action as a function; NULL stays NULL (missing values are an error).
na_function <- function(na.action) {
  if (is.null(na.action)) return(NULL)
  if (is.character(na.action) && length(na.action) == 1L) {
    na.action <- get(na.action, mode = "function", envir = parent.frame(2L))
  }
  if (!is.function(na.action)) {
    stop_arg("na.action", "expected a function such as na.omit or its name")
  }
  na.action
}

missing_message <- function(arg_x, arg_y, scan, y_na, n, p, complete, hint) {
  parts <- character(0)
  if (scan[1] > 0) {
    parts <- c(parts, sprintf("%s: missing values (NA or NaN) in %d of %d samples and %d of %d variables",
                              arg_x, scan[1], n, scan[2], p))
  }
  if (y_na > 0) parts <- c(parts, sprintf("%s: %d of %d labels missing", arg_y, y_na, n))
  paste0(paste(parts, collapse = "; "), "; ", hint, " (", complete, " complete ",
         plural(complete, "sample"), ")")
}

# The training samples: x (double matrix, unique names), y (factor of the
# classes present), with subset and na.action applied. na.action NULL
# makes a missing value an error that says how to drop such samples.
#   design: how new samples become rows of this x (see new_matrix)
#   rows: the training samples' positions in the data given
training_data <- function(x, y, subset = NULL, na.action = NULL, design = NULL,
                          arg_x = "x", arg_y = "y") {
  if (missing(y) || is.null(y)) stop_arg(arg_y, "the class labels are missing")
  x <- as_numeric_matrix(x, arg_x)
  if (length(y) != nrow(x)) {
    hint <- if (length(y) == ncol(x)) {
      sprintf("; %s seems to hold the samples in its columns (as exprs() of an ExpressionSet does): pass t(%s), or give the ExpressionSet or SummarizedExperiment itself with the name of its class column",
              arg_x, arg_x)
    } else ""
    stop_arg(arg_y, sprintf("has %d labels but %s has %d rows%s", length(y), arg_x, nrow(x), hint))
  }
  names <- variable_names(x, arg_x)
  if (is.null(design)) {
    design <- if (names$named) list(kind = "names", vars = names$vars)
              else list(kind = "positions", vars = names$vars)
  }
  if (!names$named) colnames(x) <- names$vars
  y <- as_response(y, arg_y)
  n_data <- nrow(x)
  rows <- seq_len(n_data)
  if (!is.null(subset)) {
    if (is.logical(subset)) subset <- subset & !is.na(subset)
    rows <- rows[subset]
    if (anyNA(rows)) stop_arg("subset", "selects rows that are not in the data")
    x <- x[rows, , drop = FALSE]
    y <- y[rows]
  }
  # The linear fit proves x finite: a missing or infinite value makes the
  # mean of its class non-finite (the class sums run over every sample).
  # Only when the fit is not finite (or cannot be made: missing labels,
  # empty classes) is x scanned for the values at fault.
  y_na <- sum(is.na(y))
  probe <- NULL
  if (y_na == 0L) {
    K <- nlevels(y)
    codes <- as.integer(y)
    if (K >= 1L && nrow(x) >= 1L && all(tabulate(codes, K) > 0L)) {
      check_call(.check["data"], list(n = nrow(x), p = ncol(x), K = K, levels = levels(y)),
                 y = codes)
      probe <- native_fit(x, codes, levels(y), FALSE)
      if (!probe$finite) probe <- NULL
    }
  }
  scan <- if (is.null(probe)) native_scan(x) else integer(4)
  omitted <- NULL
  if (scan[1] > 0 || y_na > 0) {
    n <- nrow(x)
    complete <- sum(stats::complete.cases(x) & !is.na(y))
    fun <- na_function(na.action)
    if (is.null(fun) || identical(fun, stats::na.fail)) {
      stop(missing_message(arg_x, arg_y, scan, y_na, n, ncol(x), complete,
                           "remove or impute them, or pass na.action = na.omit to drop those samples"),
           call. = FALSE)
    }
    rn <- rownames(x)
    frame <- structure(list(g = y, x = x), class = "data.frame", row.names = seq_len(n))
    frame <- fun(frame)
    kept <- as.integer(attr(frame, "row.names"))
    omitted <- attr(frame, "na.action")
    if (!is.null(omitted)) {
      omitted <- structure(as.integer(omitted), class = class(omitted),
                           names = if (is.null(rn)) as.character(omitted) else rn[omitted])
    }
    y <- frame$g
    x <- frame$x
    rows <- rows[kept]
    scan <- native_scan(x)
    if (scan[1] > 0 || anyNA(y)) {
      stop(missing_message(arg_x, arg_y, scan, sum(is.na(y)), nrow(x), ncol(x),
                           sum(stats::complete.cases(x) & !is.na(y)),
                           "na.action left them in; pass na.action = na.omit to drop those samples"),
           call. = FALSE)
    }
    dropped <- n - nrow(x)
    if (dropped > 0.1 * n) {
      warning(sprintf("%s: %d of %d samples (%.0f%%) dropped for missing values by na.action",
                      arg_x, dropped, n, 100 * dropped / n), call. = FALSE)
    }
  }
  if (scan[3] > 0) {
    who <- if (is.null(rownames(x))) sprintf("sample %d", scan[3])
           else sprintf("sample %s", quoted(rownames(x)[scan[3]]))
    stop_arg(arg_x, sprintf("contains infinite values (%s, variable %s); every value must be finite",
                            who, quoted(colnames(x)[scan[4]])))
  }
  if (nrow(x) == 0L) stop_arg(arg_x, "no samples left (after subset and na.action)")
  levels_all <- levels(y)
  present <- tabulate(as.integer(y), nlevels(y)) > 0L
  if (!all(present)) {
    empty <- levels_all[!present]
    warning(sprintf("%s: %s %s %s no samples and %s dropped", arg_y,
                    plural(length(empty), "class", "classes"), quoted(empty),
                    plural(length(empty), "has", "have"), plural(length(empty), "is", "are")),
            call. = FALSE)
    y <- factor(y, levels = levels_all[present])
  }
  list(x = x, y = y, levels = levels_all, design = design, na.action = omitted, rows = rows,
       n_data = n_data, probe = probe)
}

check_flag <- function(value, arg) {
  if (!is.logical(value) || length(value) != 1L || is.na(value)) {
    stop_arg(arg, "expected TRUE or FALSE, got ", deparsed(value))
  }
  value
}

# One of choices, by partial matching; the whole vector (a default) gives
# the first.
check_choice <- function(value, choices, arg) {
  if (is.character(value) && length(value) > 1L && identical(value, choices)) return(choices[1L])
  i <- if (is.character(value) && length(value) == 1L && !is.na(value)) pmatch(value, choices) else NA
  if (is.na(i)) {
    stop_arg(arg, "expected one of ", paste0('"', choices, '"', collapse = ", "),
             ", got ", deparsed(value))
  }
  choices[i]
}

check_var_smoothing <- function(value) {
  if (!is.numeric(value) || length(value) != 1L || !is.finite(value) || value < 0) {
    stop_arg("var_smoothing", "expected one finite number >= 0, got ", deparsed(value))
  }
  as.numeric(value)
}

# A whole number in low..high (both at most .int_max).
check_count <- function(value, arg, low, high = .int_max) {
  if (!is.numeric(value) || length(value) != 1L || is.na(value) || !is.finite(value) ||
      value != round(value) || value < low || value > high) {
    stop_arg(arg, sprintf("expected a whole number from %.0f to %.0f, got %s", low, high,
                          deparsed(value)))
  }
  as.integer(value)
}

# 0-based flags of the variables named by force or exclude: names, indices
# or a logical mask.
variable_flags <- function(value, vars, arg) {
  p <- length(vars)
  flags <- integer(p)
  if (is.null(value) || length(value) == 0L) return(flags)
  if (is.character(value)) {
    idx <- match(value, vars)
    if (anyNA(idx)) stop_arg(arg, "no variable named ", quoted(value[is.na(idx)][1]))
  } else if (is.logical(value)) {
    if (length(value) != p || anyNA(value)) {
      stop_arg(arg, sprintf("a logical mask needs one TRUE/FALSE per variable (%d), got %d values",
                            p, length(value)))
    }
    idx <- which(value)
  } else if (is.numeric(value)) {
    bad <- is.na(value) | value != round(value) | value < 1 | value > p
    if (any(bad)) {
      stop_arg(arg, sprintf("index %s is not a variable number in 1..%d", format(value[bad][1]), p))
    }
    idx <- as.integer(value)
  } else {
    stop_arg(arg, "expected variable names, indices or a logical mask")
  }
  flags[idx] <- 1L
  flags
}
