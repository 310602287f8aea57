# Ctrl-C during a long selection: a child R process runs one that would
# take half a minute, gets SIGINT a second in, and must return promptly
# with an interrupt it can catch, then go on working.

test_that("SIGINT stops a long selection within about a second and leaves R usable", {
  skip_on_os("windows")
  dir <- tempfile("vesk-interrupt")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  started <- file.path(dir, "started")
  result <- file.path(dir, "result")
  script <- file.path(dir, "child.R")
  writeLines(c(
    "library(vesk)",
    "set.seed(1)",
    "n <- 300; p <- 40000",
    "y <- factor(sample(c('a', 'b', 'c'), n, TRUE))",
    "x <- matrix(rnorm(n * p), n, dimnames = list(NULL, paste0('g', seq_len(p))))",
    sprintf("writeLines(as.character(Sys.getpid()), '%s')", started),
    "r <- tryCatch({ vesk(x, y, n_features = 300, criterion = 'deviance'); 'finished' },",
    "              interrupt = function(e) 'interrupted')",
    "after <- vesk(x[, 1:50], y, n_features = 2)$selected",
    sprintf("writeLines(c(r, after, format(as.numeric(Sys.time()), digits = 15)), '%s')", result)
  ), script)
  rscript <- file.path(R.home("bin"), "Rscript")
  system2(rscript, c("--vanilla", shQuote(script)), wait = FALSE, stdout = FALSE, stderr = FALSE,
          env = paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep)))
  wait_for <- function(path, seconds) {
    until <- Sys.time() + seconds
    while (!file.exists(path) && Sys.time() < until) Sys.sleep(0.05)
    file.exists(path)
  }
  expect_true(wait_for(started, 120))
  Sys.sleep(0.2)  # the file may be written but not yet closed
  pid <- as.integer(readLines(started))
  Sys.sleep(1)  # the selection is under way
  sent <- as.numeric(Sys.time())
  tools::pskill(pid, tools::SIGINT)
  finished <- wait_for(result, 20)
  if (!finished) tools::pskill(pid, tools::SIGKILL)
  expect_true(finished)
  Sys.sleep(0.2)
  out <- readLines(result)
  expect_identical(out[1], "interrupted")
  expect_identical(length(out), 4L)  # two variables selected afterwards
  # The interrupt reached the run: it ended well before its 300 steps.
  expect_lt(as.numeric(out[4]) - sent, 3)
})
