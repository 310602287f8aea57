# The rules of a run are the library's: its check, its prior and thread
# figures, its tabulate decision and the facts of what a run did.

test_that("tabulated says whether the run built the table, as the library decided", {
  d <- subtypes()
  cases <- list(
    list(args = list(), built = FALSE),  # the linear error scan reads no table
    list(args = list(criterion = "deviance"), built = TRUE),
    list(args = list(model = "quadratic", loo = TRUE), built = TRUE),
    list(args = list(model = "quadratic"), built = FALSE),
    list(args = list(ties = "deviance"), built = FALSE),
    list(args = list(tabulate = TRUE), built = TRUE),
    list(args = list(criterion = "deviance", tabulate = FALSE), built = FALSE)
  )
  for (case in cases) {
    fit <- do.call(vesk, c(list(d$x, d$y, n_features = 2), case$args))
    expect_identical(fit$tabulated, case$built, label = deparse(case$args))
    line <- capture.output(print(fit))[3]
    if (is.null(case$args$tabulate)) {
      expect_match(line, if (case$built) "tabulate auto \\(table built\\)$" else "tabulate auto \\(no table\\)$")
    }
  }
  expect_false(vesk(lineage ~ . - molecular, data = all_leukemia)$tabulated)
  folds <- rep(1:3, length.out = nrow(d$x))
  cv <- cv_vesk(d$x, d$y, fold_id = folds, max_features = 2)
  expect_identical(cv$tabulated, 0L)
  expect_match(capture.output(print(cv))[2], "tabulate auto \\(no table\\)$")
  cvd <- cv_vesk(d$x, d$y, fold_id = folds, max_features = 2, criterion = "deviance")
  expect_identical(cvd$tabulated, 3L)
  expect_match(capture.output(print(cvd))[2], "tabulate auto \\(table built\\)$")
})

test_that("the package refuses a library of another version, naming both and the file", {
  number <- vesk:::native_version()[1]
  expect_identical(vesk:::library_version_string(number), as.character(utils::packageVersion("vesk")))
  expect_silent(vesk:::check_library_version(number, as.character(utils::packageVersion("vesk")), "vesk.so"))
  expect_error(vesk:::check_library_version(10203L, "0.2.0", "/lib/vesk.so"),
               "^vesk: the library /lib/vesk.so is version 1.2.3 but the R package is version 0.2.0; reinstall the package from one source tree$")
})

test_that("priors are the library's: frequencies, uniform, or given values scaled without overflow", {
  t <- tiny()
  y <- factor(c("u", "u", "u", "v"))
  x <- rbind(t$x, c(5, 5))[1:4, ]
  expect_identical(dlda(x, y)$prior, c(u = 0.75, v = 0.25))
  expect_identical(dlda(x, y, prior = "uniform")$prior, c(u = 0.5, v = 0.5))
  expect_identical(dlda(x, y, prior = c(v = 3, u = 1))$prior, c(u = 0.25, v = 0.75))
  expect_identical(dlda(x, y, prior = c(1e308, 1e308))$prior, c(u = 0.5, v = 0.5))
  expect_identical(dlda(x, y, prior = c(1e308, 3e307))$prior, c(u = 1 / 1.3, v = 0.3 / 1.3))
})

test_that("processes for cv_vesk are the library's figure: capped at the folds and twice the CPUs", {
  cpus <- vesk:::native_threads(1, 1)[["cpus"]]
  expect_identical(vesk:::check_cores(1000, 3), 3L)
  expect_identical(vesk:::check_cores(1000, 10^6), 2L * cpus)
  expect_identical(vesk:::check_cores(-1, 10^6), cpus)
  expect_error(vesk:::check_cores(-cpus - 1, 10), sprintf("^cores: -%d is not a number of processes: give n > 0, or -1 .. -%d", cpus + 1, cpus))
})

test_that("an automatic cross-validated run is the first steps of the fixed run of the curve", {
  d <- subtypes()
  folds <- vesk:::stratified_folds(d$y, 4)
  for (ties in c("index", "deviance")) {
    cv <- cv_vesk(d$x, d$y, fold_id = folds, max_features = 12, ties = ties)
    for (f in 1:4) {
      train <- folds != f
      auto <- vesk(d$x[train, ], d$y[train], ties = ties)
      expect_identical(cv$selected[[f]], auto$selected, label = sprintf("ties %s, fold %d", ties, f))
    }
  }
  # A curve shorter than the automatic run: the automatic run is its own.
  short <- cv_vesk(d$x, d$y, fold_id = folds, max_features = 1)
  expect_identical(short$selected[[2]], vesk(d$x[folds != 2, ], d$y[folds != 2])$selected)
})
