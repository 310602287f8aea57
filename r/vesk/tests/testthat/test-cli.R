# vesk() against the command line `vesk select` (given by VESK_CLI) on the
# same data and options: the same steps, errors and deviances, bit for bit.

run_cli <- function(csv, args, smoothing = "0") {
  out <- system2(Sys.getenv("VESK_CLI"), c("select", csv, "--label", "molecular", "--id", "sample",
                                            "--var-smoothing", smoothing, "--json", args),
                 stdout = TRUE, stderr = TRUE)
  status <- attr(out, "status")
  if (!is.null(status) && status != 0) stop("vesk select failed: ", paste(out, collapse = "\n"))
  jsonlite::fromJSON(paste(out, collapse = "\n"), simplifyVector = TRUE)
}

# Data as the command line reads them (the ids from the row names), in a
# temporary file.
subtypes_csv <- function(d) {
  csv <- tempfile(fileext = ".csv")
  utils::write.csv(data.frame(sample = rownames(d$x), molecular = d$y, d$x, check.names = FALSE),
                   csv, row.names = FALSE)
  csv
}

test_that("vesk() prints and records what the command line does", {
  if (!nzchar(Sys.getenv("VESK_CLI"))) skip("VESK_CLI (path of bin/vesk) is not set")
  skip_if_not_installed("jsonlite")
  d <- subtypes()
  csv <- subtypes_csv(d)
  on.exit(unlink(csv))
  cases <- list(
    list(r = list(), cli = character(0)),
    list(r = list(criterion = "deviance", n_features = 4, loo = TRUE),
         cli = c("--criterion", "deviance", "--n-features", "4", "--loo")),
    list(r = list(model = "quadratic", force = "1005_at", exclude = c("40202_at", "36638_at")),
         cli = c("--model", "quadratic", "--force", "1005_at", "--exclude", "40202_at,36638_at")),
    list(r = list(prior = "uniform", tabulate = FALSE), cli = c("--priors", "uniform", "--tabulate", "no"))
  )
  for (case in cases) {
    obj <- do.call(vesk, c(list(d$x, d$y), case$r))
    cli <- run_cli(csv, case$cli)
    expect_identical(obj$selected, cli$selected)
    expect_identical(obj$steps$variable, cli$steps$variable)
    expect_identical(obj$steps$errors, as.integer(cli$steps$errors))
    expect_identical(obj$steps$deviance, cli$steps$deviance)
    expect_identical(obj$steps$rejected, cli$steps$rejected)
    expect_identical(obj$baseline$errors, as.integer(cli$baseline$errors))
    expect_equal(obj$baseline$deviance, cli$baseline$deviance, tolerance = 1e-13)
  }
})

test_that("var_smoothing = 1e-9 gives the command line's smoothing, bit for bit, on both models", {
  if (!nzchar(Sys.getenv("VESK_CLI"))) skip("VESK_CLI (path of bin/vesk) is not set")
  skip_if_not_installed("jsonlite")
  # A variable constant in one class: its variance there is the smoothing
  # alone, so the smoothing's last bit reaches the deviance.
  set.seed(8)
  n <- 40
  x <- cbind(a = round(stats::rnorm(n, 1000, 300), 2),
             b = c(rep(500, 20), round(stats::rnorm(20, 500, 0.05), 3)),
             c = round(stats::rnorm(n, 10, 3), 2))
  d <- list(x = `rownames<-`(x, sprintf("s%02d", 1:n)), y = factor(rep(c("u", "v"), each = 20)))
  csv <- subtypes_csv(d)
  for (model in c("linear", "quadratic")) {
    obj <- vesk(d$x, d$y, model = model, criterion = "deviance", n_features = 3, var_smoothing = 1e-9)
    cli <- run_cli(csv, c("--model", model, "--criterion", "deviance", "--n-features", "3"),
                   smoothing = "1e-9")
    expect_identical(obj$steps$deviance, cli$steps$deviance, label = model)
  }
  unlink(csv)
  d <- subtypes()
  csv <- subtypes_csv(d)
  on.exit(unlink(csv))
  for (model in c("linear", "quadratic")) {
    for (criterion in c("deviance", "error")) {
      obj <- vesk(d$x, d$y, model = model, criterion = criterion, n_features = 5,
                  var_smoothing = 1e-9)
      cli <- run_cli(csv, c("--model", model, "--criterion", criterion, "--n-features", "5"),
                     smoothing = "1e-9")
      label <- paste(model, criterion)
      expect_identical(obj$steps$variable, cli$steps$variable, label = label)
      expect_identical(obj$steps$deviance, cli$steps$deviance, label = label)
    }
  }
})

test_that("ties = \"deviance\" selects what --ties deviance selects", {
  if (!nzchar(Sys.getenv("VESK_CLI"))) skip("VESK_CLI (path of bin/vesk) is not set")
  skip_if_not_installed("jsonlite")
  help <- system2(Sys.getenv("VESK_CLI"), c("select", "--help"), stdout = TRUE, stderr = TRUE)
  if (!any(grepl("--ties", help, fixed = TRUE))) skip("this command line has no --ties")
  d <- subtypes()
  csv <- subtypes_csv(d)
  on.exit(unlink(csv))
  obj <- vesk(d$x, d$y, n_features = 10, ties = "deviance")
  cli <- run_cli(csv, c("--n-features", "10", "--ties", "deviance"))
  expect_identical(obj$selected, cli$selected)
  expect_identical(obj$steps$errors, as.integer(cli$steps$errors))
})
