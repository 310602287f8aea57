# caret's train() with the package's model, and broom's tidy() and glance().

test_that("caret::train tunes n_features with vesk_caret(); every size equals its own fit", {
  skip_if_not(suppressWarnings(requireNamespace("caret", quietly = TRUE)), "caret is not installed")
  d <- subtypes()
  keep <- d$y %in% c("BCR/ABL", "NEG")
  x <- d$x[keep, 1:80]
  y <- droplevels(d$y[keep])
  set.seed(3)
  index <- caret::createFolds(y, k = 4, returnTrain = TRUE)
  tuned <- caret::train(x, y, method = vesk_caret(ties = "deviance"),
                        tuneGrid = data.frame(n_features = c(1, 2, 4)),
                        trControl = caret::trainControl(method = "cv", index = index,
                                                                returnResamp = "all"))
  expect_identical(sort(tuned$results$n_features), c(1, 2, 4))
  # The accuracy of each size in each resample: that size's own selection.
  for (r in seq_along(index)) {
    train <- index[[r]]
    test <- setdiff(seq_along(y), train)
    for (s in c(1, 2, 4)) {
      own <- vesk(x[train, ], y[train], n_features = s, ties = "deviance")
      acc <- mean(predict(own, x[test, ]) == y[test])
      got <- tuned$resample$Accuracy[tuned$resample$Resample == names(index)[r] &
                                       tuned$resample$n_features == s]
      expect_equal(got, acc, tolerance = 1e-15, label = sprintf("resample %d, size %d", r, s))
    }
  }
  best <- tuned$bestTune$n_features
  expect_identical(tuned$finalModel$selected, vesk(x, y, n_features = best, ties = "deviance")$selected)
  prob <- predict(tuned, x[1:4, ], type = "prob")
  expect_equal(unname(as.matrix(prob)), unname(predict(tuned$finalModel, x[1:4, ], type = "prob")),
               tolerance = 1e-15)
  expect_error(vesk_caret(n_features = 3), "^n_features: is what caret tunes")
  expect_error(vesk_caret(model = "cubic"), "^model: expected one of")
})

test_that("broom's tidy() and glance() describe selections, fits and cross-validations", {
  skip_if_not_installed("broom")
  fit <- vesk(lineage ~ . - molecular, data = all_leukemia, n_features = 3)
  st <- broom::tidy(fit)
  expect_identical(names(st), c("step", "variable", "errors", "rate", "deviance", "added", "rejected"))
  expect_identical(st$step, 0:3)
  expect_identical(st$variable[-1], fit$selected)
  expect_identical(st$errors, c(fit$baseline$errors, fit$steps$errors))
  g <- broom::glance(fit)
  expect_identical(nrow(g), 1L)
  expect_identical(g$selected, 3L)
  expect_identical(g$errors, fit$steps$errors[3])
  expect_identical(g$ties, "index")
  expect_false(g$tabulated)
  m <- dqda(lineage ~ `38319_at` + `1005_at`, data = all_leukemia)
  tm <- broom::tidy(m)
  expect_identical(nrow(tm), 4L)
  expect_identical(tm$mean, as.vector(m$means))
  expect_identical(tm$var, as.vector(m$var))
  l <- broom::tidy(dlda(lineage ~ `38319_at` + `1005_at`, data = all_leukemia))
  expect_identical(l$var[1:2], rep(unname(l$var[1]), 2))
  expect_identical(broom::glance(m)$model, "quadratic")
  cv <- cv_vesk(lineage ~ . - molecular, data = all_leukemia, folds = 3, seed = 1, max_features = 2)
  expect_identical(as.data.frame(broom::tidy(cv)), cv$by_size)
  expect_identical(broom::glance(cv)$errors, cv$error)
})
