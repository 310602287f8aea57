# Careless and hostile input: each refused with a message that names the
# problem, or taken as the other hosts take it.

test_that("a NaN label, zero columns, bad fold numbers and seeds are refused by name", {
  t <- tiny()
  folds_na <- c(1, NA, 2, 2)
  cases <- list(
    list(quote(dlda(t$x, c(1, 1, NaN, 2))), "^y: contains NaN \\(sample 3\\); every sample needs a class label \\(NA marks a missing one\\)$"),
    list(quote(vesk(t$x, c(NaN, 1, 2, 2))), "^y: contains NaN \\(sample 1\\)"),
    list(quote(dlda(t$x[, 0], t$y)), "^x: has no variables \\(0 columns\\)$"),
    list(quote(vesk(t$x[, 0], t$y)), "^x: has no variables \\(0 columns\\)$"),
    list(quote(cv_vesk(t$x[, 0], t$y, folds = 2)), "^x: has no variables \\(0 columns\\)$"),
    list(quote(dqda(as.data.frame(t$x)[0], t$y)), "^x: has no variables \\(0 columns\\)$"),
    list(quote(cv_vesk(t$x, t$y, fold_id = folds_na)), "^fold_id: sample 2 has no fold \\(NA\\)$"),
    list(quote(cv_vesk(t$x, t$y, fold_id = c(1e10, 1, 2, 2))), "^fold_id: fold numbers must be whole numbers within 32 bits; sample 1 has 1e\\+10$"),
    list(quote(cv_vesk(t$x, t$y, fold_id = c(1, 1.5, 2, 2))), "^fold_id: fold numbers must be whole numbers within 32 bits; sample 2 has 1.5$"),
    list(quote(cv_vesk(t$x, t$y, fold_id = c(1, 1, 1, 1))), "^fold_id: it holds one fold; it needs at least two$"),
    list(quote(cv_vesk(t$x, t$y, fold_id = c("a", "b", "a", "b"))), "^fold_id: expected fold numbers"),
    list(quote(cv_vesk(t$x, t$y, folds = 2, seed = 1e20)), "^seed: expected NULL or a whole number from -2147483647 to 2147483647 \\(set.seed's range\\), got 1e\\+20$"),
    list(quote(cv_vesk(t$x, t$y, folds = 2, seed = NA)), "^seed: expected NULL or a whole number"),
    list(quote(cv_vesk(t$x, t$y, folds = 2, seed = 0.5)), "^seed: expected NULL or a whole number")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]]))
  # Whole-number labels stay labels.
  expect_identical(dlda(t$x, c(3, 3, 7, 7))$lev, c("3", "7"))
})

test_that("priors near the largest double are scaled, not overflowed", {
  d <- subtypes()
  keep <- d$y %in% c("BCR/ABL", "NEG")
  x <- d$x[keep, ]
  y <- droplevels(d$y[keep])
  huge <- vesk(x, y, prior = c(1e308, 1e308))
  expect_identical(huge$prior, c(`BCR/ABL` = 0.5, NEG = 0.5))
  expect_identical(huge$steps, vesk(x, y, prior = "uniform")$steps)
  expect_gt(length(huge$selected), 0L)
  prob <- predict(dlda(x, y, prior = c(1e308, 1e308)), x, type = "prob")
  expect_false(anyNA(prob))
  expect_identical(prob, predict(dlda(x, y, prior = "uniform"), x, type = "prob"))
})
