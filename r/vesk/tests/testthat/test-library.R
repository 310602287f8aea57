# The package's results against the library's own build (libvesk.so, given
# by VESK_LIBRARY), bit for bit, on the bundled data.

library_dll <- local({
  dll <- NULL
  function() {
    path <- Sys.getenv("VESK_LIBRARY")
    if (!nzchar(path)) {
      if (nzchar(Sys.getenv("VESK_REQUIRE_LIBRARY"))) stop("VESK_LIBRARY is not set")
      skip("VESK_LIBRARY (path of libvesk.so) is not set")
    }
    if (is.null(dll)) dll <<- dyn.load(path, local = TRUE, now = TRUE)
    dll[["name"]]
  }
})

lib_fit <- function(x, y, quadratic) {
  K <- nlevels(y)
  p <- ncol(x)
  r <- .C(if (quadratic) "dqdawrap" else "dldawrap", nrow(x), p, K, x, as.integer(y),
          means = double(K * p), vars = double(if (quadratic) K * p else p),
          counts = integer(K), PACKAGE = library_dll())
  r[c("means", "vars", "counts")]
}

lib_predict <- function(fit, prior, newx, quadratic) {
  K <- length(prior)
  r <- .C(if (quadratic) "preddqdawrap" else "preddldawrap", ncol(newx), K, fit$means,
          fit$vars, fit$counts, prior, nrow(newx), newx, post = double(nrow(newx) * K),
          PACKAGE = library_dll())
  matrix(r$post, nrow = nrow(newx))
}

lib_select <- function(x, y, fit, prior, forced, excluded, quadratic, deviance, tabulate, loo,
                       steps) {
  p <- ncol(x)
  G <- max(abs(steps), 1L)
  .C("veskpathwrap", nrow(x), p, nlevels(y), x, as.integer(y), fit$means, fit$vars, fit$counts,
     prior, as.integer(forced), as.integer(excluded), selected = integer(p),
     as.integer(!quadratic), as.integer(deviance), as.integer(tabulate), as.integer(loo),
     as.integer(steps), errors = double(G), deviances = double(G), path = integer(G),
     PACKAGE = library_dll())
}

test_that("dlda and dqda fit and predict as libvesk.so, bit for bit", {
  library_dll()
  d <- subtypes()
  for (quadratic in c(FALSE, TRUE)) {
    fit <- if (quadratic) dqda(d$x, d$y) else dlda(d$x, d$y)
    ref <- lib_fit(d$x, d$y, quadratic)
    expect_identical(as.numeric(fit$means), ref$means)
    expect_identical(as.numeric(fit$var), ref$vars)
    expect_identical(as.integer(fit$counts), ref$counts)
    prob <- predict(fit, d$x, type = "prob")
    expect_identical(unname(prob), lib_predict(ref, as.numeric(fit$prior), d$x, quadratic))
    expect_gt(max(abs(prob - 0.5)), 0.4)  # real posteriors, not a constant
  }
})

cases <- list(
  list(model = "linear", criterion = "error"),
  list(model = "linear", criterion = "deviance", n_features = 6, tabulate = TRUE),
  list(model = "quadratic", criterion = "error", loo = TRUE),
  list(model = "quadratic", criterion = "deviance", tabulate = FALSE),
  list(model = "linear", criterion = "error", loo = TRUE, force = c("40202_at", "1005_at"),
       exclude = 2:20, prior = "uniform"),
  list(model = "linear", criterion = "deviance", loo = TRUE, n_features = 4,
       prior = c(0.1, 0.2, 0.3, 0.4))
)

test_that("vesk() selects and records as libvesk.so, bit for bit", {
  library_dll()
  d <- subtypes()
  p <- ncol(d$x)
  for (case in cases) {
    obj <- do.call(vesk, c(list(d$x, d$y), case))
    quadratic <- case$model == "quadratic"
    ref <- lib_fit(d$x, d$y, quadratic)
    forced <- seq_len(p) %in% match(case$force, colnames(d$x))
    excluded <- seq_len(p) %in% case$exclude
    steps <- if (is.null(case$n_features)) -p else case$n_features
    tab <- if (is.null(case$tabulate)) TRUE else case$tabulate
    lib <- lib_select(d$x, d$y, ref, as.numeric(obj$prior), forced, excluded, quadratic,
                      case$criterion == "deviance", tab, isTRUE(case$loo), steps)
    F <- sum(forced)
    slots <- F + seq_len(nrow(obj$steps))
    expect_identical(sort(obj$selected_index), which(lib$selected != 0L))
    expect_identical(obj$selected_index[seq_along(obj$selected_index) > F], lib$path[F + seq_len(length(obj$selected) - F)])
    expect_identical(as.numeric(obj$steps$errors), lib$errors[slots])
    expect_identical(obj$steps$index, lib$path[slots])
    if (case$criterion == "deviance") expect_identical(obj$steps$deviance, lib$deviances[slots])
    expect_gt(length(obj$selected), F)
    # The final model: the library's posteriors on the selected columns.
    cols <- sort(obj$selected_index)
    sub <- lib_fit(d$x[, cols, drop = FALSE], d$y, quadratic)
    expect_identical(unname(predict(obj, d$x, type = "prob")),
                     lib_predict(sub, as.numeric(obj$prior), d$x[, cols, drop = FALSE], quadratic))
  }
})

test_that("the deviance of an error-criterion step is the library's for that step's model", {
  library_dll()
  d <- subtypes()
  obj <- vesk(d$x, d$y, n_features = 3)
  ref <- lib_fit(d$x, d$y, FALSE)
  p <- ncol(d$x)
  for (j in 1:3) {
    before <- obj$selected_index[seq_len(j - 1)]
    forced <- seq_len(p) %in% before
    excluded <- !seq_len(p) %in% c(before, obj$steps$index[j])
    one <- lib_select(d$x, d$y, ref, as.numeric(obj$prior), forced, excluded, FALSE, TRUE, FALSE,
                      FALSE, j)
    expect_identical(obj$steps$deviance[j], one$deviances[j])
  }
})

lib_run <- function(x, y, fit, prior, forced, excluded, options) {
  p <- ncol(x)
  .C("veskrunwrap", nrow(x), p, nlevels(y), x, as.integer(y), fit$means, fit$vars, fit$counts,
     prior, as.integer(forced), as.integer(excluded), as.integer(options), Inf, 0L,
     selected = integer(p), order = integer(p), errors = double(p + 1), deviances = double(p + 1),
     path = integer(p + 1), info = integer(10), NAOK = TRUE, PACKAGE = library_dll())
}

test_that("vesk() is libvesk.so's veskrunwrap under every tie rule, with its facts", {
  library_dll()
  d <- subtypes()
  p <- ncol(d$x)
  runs <- list(
    list(ties = "deviance", n_features = 8),
    list(ties = "deviance", model = "quadratic", loo = TRUE),
    list(ties = "index", n_features = 12, force = c("36638_at"), tabulate = TRUE),
    list(ties = "deviance", criterion = "deviance", n_features = 4, prior = "uniform")
  )
  for (case in runs) {
    obj <- do.call(vesk, c(list(d$x, d$y), case))
    quadratic <- identical(case$model, "quadratic")
    ref <- lib_fit(d$x, d$y, quadratic)
    forced <- seq_len(p) %in% match(case$force, colnames(d$x))
    options <- c(quadratic, identical(case$criterion, "deviance"), case$ties == "deviance",
                 isTRUE(case$loo), if (isTRUE(case$tabulate)) 1L else 2L,
                 if (is.null(case$n_features)) 0L else case$n_features, 1L)
    lib <- lib_run(d$x, d$y, ref, as.numeric(obj$prior), forced, logical(p), options)
    steps <- lib$info[4]
    expect_identical(obj$selected_index, lib$order[seq_along(obj$selected_index)])
    expect_identical(obj$steps$index, lib$path[seq_len(steps)])
    expect_identical(as.numeric(obj$steps$errors), lib$errors[seq_len(steps)])
    if (case$ties == "deviance") expect_identical(obj$steps$deviance, lib$deviances[seq_len(steps)])
    expect_identical(obj$baseline$errors, lib$info[5])
    expect_identical(obj$index_ties, lib$info[9])
    expect_identical(obj$tabulated, lib$info[10] == 1L)
  }
})

test_that("the smoothing and the priors are libvesk.so's figures", {
  library_dll()
  d <- subtypes()
  for (quadratic in c(FALSE, TRUE)) {
    fit <- if (quadratic) dqda(d$x, d$y, var_smoothing = 1e-9) else dlda(d$x, d$y, var_smoothing = 1e-9)
    eps <- .C("vesksmoothingwrap", nrow(d$x), ncol(d$x), d$x, 1e-9, epsilon = double(1),
              PACKAGE = library_dll())$epsilon
    expect_identical(fit$epsilon, eps)
    expect_identical(as.numeric(fit$var), lib_fit(d$x, d$y, quadratic)$vars + eps)
  }
  given <- c(1e308, 2, 0, 5e307)
  pri <- .C("veskpriorswrap", 4L, integer(4), 2L, given, priors = double(4),
            PACKAGE = library_dll())$priors
  expect_identical(unname(dlda(d$x, d$y, prior = given)$prior), pri)
})
