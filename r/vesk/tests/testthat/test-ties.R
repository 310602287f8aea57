# Ties under the error criterion: by index (the default, every earlier
# result unchanged) or by deviance.

test_that("ties = \"index\" takes the first free columns once the training error is flat, and print says so", {
  x <- leukemia_x()
  y <- all_leukemia$lineage
  index <- vesk(x, y, n_features = 6)
  expect_identical(index$ties, "index")
  # The training error is 0 after one step: the others take columns 1, 2, ...
  expect_identical(index$selected_index[-1], 1:5)
  expect_identical(index$index_ties, 5L)
  out <- capture.output(print(index))
  expect_identical(sum(grepl("^  note:", out)), 1L)
  expect_identical(out[length(out)], "  note: 5 steps took the lowest-numbered of several candidates tied at the fewest errors after the training error stopped falling; ties = \"deviance\" breaks such ties by deviance")
  expect_identical(vesk(x, y, n_features = 6, ties = "index")$steps, index$steps)

  deviance <- vesk(x, y, n_features = 6, ties = "deviance")
  expect_identical(deviance$ties, "deviance")
  expect_identical(deviance$selected[1], index$selected[1])
  expect_false(identical(deviance$selected_index[-1], 1:5))
  expect_identical(deviance$steps$errors, index$steps$errors)  # ties change which, not how many
  expect_identical(deviance$deviance_source, "selection")
  expect_true(all(diff(deviance$steps$deviance) < 0))  # each step the lowest deviance among the tied
  out <- capture.output(print(deviance))
  expect_false(any(grepl("^  note:", out)))
  expect_match(out[3], "error criterion, ties deviance, 6 variables")
})

test_that("under either tie rule an automatic run adds a step only when it lowers the error count", {
  d <- subtypes()
  for (model in c("linear", "quadratic")) {
    for (ties in c("index", "deviance")) {
      fit <- vesk(d$x, d$y, model = model, ties = ties)
      st <- fit$steps
      errors <- c(fit$baseline$errors, st$errors[st$added])
      expect_true(all(diff(errors) < 0), label = paste(model, ties))
      last <- nrow(st)
      expect_true(st$rejected[last] && st$errors[last] >= errors[length(errors)])
      expect_identical(fit$index_ties, 0L)  # an automatic run stops at its first flat step
    }
  }
})

test_that("the deviance recorded by ties = \"deviance\" is that of the step's model", {
  d <- subtypes()
  fit <- vesk(d$x, d$y, n_features = 5, ties = "deviance")
  for (j in 1:5) {
    cols <- fit$selected_index[seq_len(j)]
    one <- vesk(d$x[, cols, drop = FALSE], d$y, criterion = "deviance", n_features = j,
                force = seq_len(j - 1))
    expect_equal(fit$steps$deviance[j], one$steps$deviance[1], tolerance = 1e-12)
  }
})

test_that("cv_vesk runs each fold under the tie rule and says when folds broke ties by index", {
  x <- leukemia_x()
  y <- all_leukemia$lineage
  folds <- rep(1:3, length.out = length(y))
  cv <- cv_vesk(x, y, fold_id = folds, max_features = 4)
  expect_gt(cv$index_ties, 0L)
  expect_true(any(grepl("^  note: in [0-9]+ of 3 folds, steps of the selection took the lowest-numbered", capture.output(print(cv)))))
  cvd <- cv_vesk(x, y, fold_id = folds, max_features = 4, ties = "deviance")
  expect_identical(cvd$options$ties, "deviance")
  expect_false(any(grepl("^  note:", capture.output(print(cvd)))))
  expect_match(capture.output(print(cvd))[2], "ties deviance")
  expect_error(vesk(x, y, ties = "random"), "^ties: expected one of \"index\", \"deviance\"")
})
