# Agreement with MASS and e1071 where the models coincide.

test_that("leave-one-out errors of single variables agree with MASS::lda and qda (CV = TRUE)", {
  skip_if_not_installed("MASS")
  cases <- list(list(x = leukemia_x(), y = all_leukemia$lineage), subtypes())
  for (d in cases) {
    for (j in c(1, 17, 60, 111, 200, 299)) {
      xj <- d$x[, j, drop = FALSE]
      lda_cv <- MASS::lda(xj, d$y, CV = TRUE)$class
      qda_cv <- MASS::qda(xj, d$y, CV = TRUE)$class
      lin <- vesk(xj, d$y, loo = TRUE, n_features = 1)
      quad <- vesk(xj, d$y, model = "quadratic", loo = TRUE, n_features = 1)
      expect_identical(lin$steps$errors, sum(lda_cv != d$y), label = paste("linear, variable", j))
      expect_identical(quad$steps$errors, sum(qda_cv != d$y), label = paste("quadratic, variable", j))
    }
  }
})

test_that("resubstitution posteriors of one variable agree with MASS::lda", {
  skip_if_not_installed("MASS")
  d <- subtypes()
  xj <- d$x[, 5, drop = FALSE]
  ours <- predict(dlda(xj, d$y), xj, type = "prob")
  theirs <- predict(MASS::lda(xj, d$y), xj)$posterior
  expect_equal(unname(ours), unname(theirs), tolerance = 1e-10)
  expect_identical(colnames(ours), colnames(theirs))
})

test_that("quadratic posteriors agree with e1071::naiveBayes", {
  skip_if_not_installed("e1071")
  d <- subtypes()
  x <- d$x[, c(3, 40, 77, 150, 222)]
  ours <- predict(dqda(x, d$y), x, type = "prob")
  theirs <- predict(e1071::naiveBayes(x, d$y), x, type = "raw")
  expect_equal(unname(ours), unname(theirs), tolerance = 1e-9)
  expect_identical(colnames(ours), colnames(theirs))
  expect_identical(unname(predict(dqda(x, d$y), x)), predict(e1071::naiveBayes(x, d$y), x))
})
