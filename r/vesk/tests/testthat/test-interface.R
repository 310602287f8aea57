# The R interface: methods, labels, missing values, printing, cross-validation.

test_that("the worked examples give the documented fits and selection", {
  t <- tiny()
  fit <- dlda(t$x[, 1, drop = FALSE], t$y)
  expect_identical(unname(fit$means[, 1]), c(2, 4))
  expect_identical(unname(fit$var), 5)
  expect_identical(unname(dqda(t$x[, 1, drop = FALSE], t$y)$var[, 1]), c(2, 8))
  s <- vesk(t$x, t$y, prior = "uniform")
  expect_identical(s$selected, "b")
  expect_identical(s$steps$errors, c(0L, 0L))
  expect_identical(s$steps$rejected, c(FALSE, TRUE))
  expect_identical(s$rejected, "a")
  expect_identical(vesk(t$x, t$y, prior = "uniform", n_features = 2)$selected, c("b", "a"))
  expect_identical(s$baseline$errors, 2L)
})

test_that("formula and x/y methods, matrices and data frames agree", {
  d <- subtypes()
  df <- data.frame(class = d$y, d$x, check.names = FALSE)
  a <- vesk(d$x, d$y, n_features = 3)
  b <- vesk(class ~ ., data = df, n_features = 3)
  c <- vesk(as.data.frame(d$x), as.character(d$y), n_features = 3)
  for (o in list(b, c)) {
    expect_identical(o$selected, a$selected)
    expect_identical(o$steps, a$steps)
  }
  two <- dlda(lineage ~ `38319_at` + `41723_s_at`, data = all_leukemia)
  expect_identical(two$vars, c("38319_at", "41723_s_at"))
  sub <- dlda(lineage ~ . - molecular, data = all_leukemia, subset = 1:100)
  expect_identical(sub$N, 100L)
  expect_identical(sub$means, dlda(leukemia_x()[1:100, ], all_leukemia$lineage[1:100])$means)
  expect_identical(format(two$call), "dlda(formula = lineage ~ `38319_at` + `41723_s_at`, data = all_leukemia)")
})

test_that("any labels: classes follow the factor's levels, predictions use them", {
  d <- subtypes()
  x <- d$x[, 1:20]
  relabelled <- factor(paste("type", as.integer(d$y)), levels = paste("type", 4:1))
  fit <- dlda(x, relabelled)
  expect_identical(fit$lev, paste("type", 4:1))
  pred <- predict(fit, x)
  expect_s3_class(pred, "factor")
  expect_identical(levels(pred), paste("type", 4:1))
  prob <- predict(fit, x, type = "prob")
  expect_identical(colnames(prob), paste("type", 4:1))
  expect_identical(rownames(prob), rownames(x))
  expect_equal(unname(rowSums(prob)), rep(1, nrow(x)))
  expect_identical(as.character(pred), colnames(prob)[max.col(prob, "first")])
  # The same classes in the other order give the same posteriors.
  base <- predict(dlda(x, factor(relabelled, levels = paste("type", 1:4))), x, type = "prob")
  expect_equal(prob[, paste("type", 1:4)], base)
})

test_that("missing values go through na.action; new samples with NA predict NA", {
  t <- tiny()
  x <- rbind(t$x, e = c(NA, 2))
  y <- factor(c("u", "u", "v", "v", "v"))
  expect_error(dlda(x, y), "^x: missing values \\(NA or NaN\\) in 1 of 5 samples and 1 of 2 variables; remove or impute them, or pass na.action = na.omit")
  # 1 of 5 samples dropped: more than a tenth, which is said.
  expect_warning(fit <- dlda(x, y, na.action = na.omit), "^x: 1 of 5 samples \\(20%\\) dropped for missing values by na.action$")
  expect_identical(fit$means, dlda(t$x, t$y)$means)
  expect_identical(as.integer(fit$na.action), 5L)
  expect_s3_class(fit$na.action, "omit")
  df <- data.frame(x, y = y)
  expect_identical(suppressWarnings(dlda(y ~ ., data = df))$means, fit$means)  # formulas: getOption("na.action")
  old <- options(na.action = "na.fail")
  on.exit(options(old))
  expect_error(dlda(y ~ ., data = df), "missing values")
  expect_identical(suppressWarnings(vesk(y ~ ., data = df, na.action = na.omit))$selected, "b")
  pred <- predict(fit, rbind(t$x, c(1, NA)), type = "prob")
  expect_true(all(is.na(pred[5, ])))
  expect_false(anyNA(pred[1:4, ]))
  expect_true(is.na(predict(fit, rbind(t$x, c(1, NA)))[5]))
})

test_that("print shows the step table as the command line does", {
  d <- subtypes()
  fit <- vesk(d$x, d$y)
  out <- capture.output(print(fit))
  expect_identical(out[2], "  4 classes (ALL1/AF4 10, BCR/ABL 37, E2A/PBX1 5, NEG 74); 126 samples, 300 variables")
  expect_identical(out[3], "  linear model, error criterion, ties index, automatic stopping, leave-one-out no, priors class frequencies, tabulate auto (no table)")
  expect_identical(out[5], "  step  variable       errors    rate    deviance")
  expect_identical(out[6], "     0  (prior only)       52   41.3%    252.3874")
  expect_identical(out[7], "     1  40202_at           30   23.8%    185.4852")
  expect_match(out[length(out)], "^  stopped: the best next candidate, .*, would leave 8 errors$")
  expect_true(any(grepl("<- rejected: no fewer errors, not added$", out)))
  s <- capture.output(summary(fit))
  expect_true(any(s == "Class means of the selected variables:"))
  expect_true(any(grepl("Diagonal linear", capture.output(print(fit$fit)))))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  expect_identical(plot(fit), fit)
})

test_that("with no variable selected, predictions are the priors", {
  x <- cbind(a = c(1, 2, 1, 2))
  y <- factor(c("u", "v", "v", "u"))
  s <- vesk(x, y)
  expect_identical(s$selected, character(0))
  expect_equal(unname(predict(s, x, type = "prob")), matrix(0.5, 4, 2))
})

test_that("cv_vesk is honest: each fold selects on its own training samples", {
  d <- subtypes()
  folds <- vesk:::stratified_folds(d$y, 5)
  cv <- cv_vesk(d$x, d$y, fold_id = folds, max_features = 4)
  wrong <- logical(length(d$y))
  for (f in 1:5) {
    test <- folds == f
    sel <- vesk(d$x[!test, ], d$y[!test])
    wrong[test] <- predict(sel, d$x[test, ]) != d$y[test]
    expect_identical(cv$selected[[f]], sel$selected)
  }
  expect_identical(cv$errors, sum(wrong))
  expect_identical(cv$by_size$size, 0:4)
  expect_identical(cv$by_size$errors[1], 52)  # the prior-only rule: every NEG is right
})

test_that("stratified folds: sizes within one, every class spread over the folds", {
  d <- subtypes()
  set.seed(3)
  f <- vesk:::stratified_folds(d$y, 10)
  expect_lte(diff(range(table(f))), 1)
  per_class <- table(d$y, f)
  expect_true(all(apply(per_class, 1, function(r) diff(range(r)) <= 1)))
})

test_that("cv_vesk: the same result whatever cores; seeds reproduce; repeats average", {
  skip_on_os("windows")
  d <- subtypes()
  a <- cv_vesk(d$x, d$y, folds = 5, repeats = 2, seed = 11, max_features = 3)
  b <- cv_vesk(d$x, d$y, folds = 5, repeats = 2, seed = 11, max_features = 3, cores = 2)
  same <- setdiff(names(a), c("call", "cores"))
  expect_identical(a[same], b[same])
  expect_identical(c(a$cores, b$cores), c(1L, 2L))
  expect_identical(a$error, mean(a$errors))
  expect_identical(dim(a$fold_id), c(126L, 2L))
  expect_false(identical(a$fold_id[, 1], a$fold_id[, 2]))
  expect_identical(a$fold_id, cv_vesk(d$x, d$y, folds = 5, repeats = 2, seed = 11, max_features = 1)$fold_id)
  out <- capture.output(print(a))
  expect_match(out[1], "^cross-validated error \\(5-fold, stratified, selection redone in each fold, seed 11\\): .*/126 = .*% \\(mean of 2 repeats")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(plot(a), a)
})

test_that("a fold's failure names the fold", {
  x <- cbind(a = c(1, 2, 3, 4, 5, 6), k = c(1, 1, 1, 1, 1, 2))
  y <- factor(c("u", "u", "u", "v", "v", "v"))
  expect_error(cv_vesk(x, y, fold_id = c(1, 1, 2, 2, 3, 3)), "^fold 3 of repeat 1: x: variable 'k' is constant")
})

test_that("force and exclude take names, column numbers or a logical mask alike", {
  d <- subtypes()
  vars <- colnames(d$x)
  by_name <- vesk(d$x, d$y, force = c("1005_at", "36638_at"), exclude = vars[2:30], n_features = 4)
  by_index <- vesk(d$x, d$y, force = match(c("36638_at", "1005_at"), vars), exclude = 2:30,
                   n_features = 4)
  by_mask <- vesk(d$x, d$y, force = vars %in% c("1005_at", "36638_at"),
                  exclude = seq_along(vars) %in% 2:30, n_features = 4)
  expect_identical(by_index$steps, by_name$steps)
  expect_identical(by_mask$steps, by_name$steps)
  expect_identical(by_name$selected[1:2], vars[sort(match(c("1005_at", "36638_at"), vars))])
  expect_false(any(by_name$selected %in% vars[2:30]))
  expect_identical(nrow(by_name$steps), 2L)
})

test_that("a matrix without column names: variables V1.., new samples matched by position", {
  t <- tiny()
  s <- vesk(unname(t$x), t$y, prior = "uniform")
  expect_identical(s$selected, "V2")
  expect_identical(predict(s, unname(t$x)), unname(predict(vesk(t$x, t$y, prior = "uniform"), t$x)))
  expect_identical(unname(predict(s, data.frame(p = 1:4, q = t$x[, 2]), type = "prob")),
                   unname(predict(s, unname(t$x), type = "prob")))
})
