# What R users rely on: predictions from exactly the fitted columns,
# formulas that predict as MASS's do, missing values that are never lost
# without a word, and the conventions of R's model functions.

test_that("duplicated or empty column names are refused at fit, and in newdata where they matter", {
  t <- tiny()
  x <- cbind(t$x, a = c(9, 8, 7, 1))
  for (f in list(dlda, dqda, vesk)) {
    expect_error(f(x, t$y), "^x: column names must be unique: 1 name appears more than once \\('a'\\); .*make.unique")
  }
  expect_error(cv_vesk(x, t$y, folds = 2), "^x: column names must be unique")
  expect_error(dlda(y ~ ., data = data.frame(y = t$y, x, check.names = FALSE)), "^x: column names must be unique")
  unnamed <- t$x
  colnames(unnamed) <- c("a", "")
  expect_error(dlda(unnamed, t$y), "^x: column 2 has no name")
  colnames(unnamed) <- c(NA, "b")
  expect_error(vesk(unnamed, t$y), "^x: column 1 has no name")
  # A non-ASCII name and a copy of it in another encoding are one name.
  latin <- iconv("gen\u00e9", "UTF-8", "latin1")
  twice <- t$x
  colnames(twice) <- c(enc2utf8(latin), latin)
  expect_error(dlda(twice, t$y), "^x: column names must be unique")

  fit <- dlda(t$x, t$y)
  new <- cbind(t$x, b = 0)
  expect_error(predict(fit, new), "^newdata: 'b' appears more than once")
  expect_error(predict(fit, as.data.frame(new, optional = TRUE)), "^newdata: 'b' appears more than once")
  # A repeated name that the model does not use is no ambiguity.
  other <- cbind(t$x, z = 1, z = 2)
  expect_identical(predict(fit, other, type = "prob"), predict(fit, t$x, type = "prob"))
})

test_that("Golub's gene descriptions as column names are refused, not guessed", {
  skip_if_not_installed("multtest")
  g <- golub()
  x <- g$x
  colnames(x) <- g$descriptions
  y <- g$y
  expect_error(vesk(x, y), "^x: column names must be unique: 102 names appear more than once")
  expect_error(dlda(x, y), "^x: column names must be unique: 102 names appear")
  colnames(x) <- make.unique(colnames(x))
  fit <- vesk(x, y)
  # Every training error that the selection reports is what predict() makes.
  wrong <- sum(predict(fit, x) != y)
  expect_identical(wrong, fit$steps$errors[sum(fit$steps$added)])
})

# Data with transformed terms: a positive skewed variable, a symmetric one,
# a third for poly().
transformed <- function() {
  set.seed(7)
  n <- 40
  y <- factor(rep(c("u", "v"), each = n / 2))
  data.frame(y = y, a = exp(rnorm(n, as.integer(y))), b = rnorm(n), g = rnorm(n) + as.integer(y))
}

test_that("formula terms such as log(a), I(b^2) and poly(g, 2) predict through the training terms", {
  d <- transformed()
  fit <- dlda(y ~ log(a) + I(b^2) + poly(g, 2), data = d)
  expect_identical(fit$vars, c("log(a)", "I(b^2)", "poly(g, 2)1", "poly(g, 2)2"))
  # The same model on the columns made by hand; poly's coefficients are the
  # training data's, also for new samples.
  p <- poly(d$g, 2)
  made <- function(rows, g = predict(p, d$g[rows])) {
    cbind(`log(a)` = log(d$a[rows]), `I(b^2)` = d$b[rows]^2, unclass(g)[, 1:2])
  }
  x <- made(seq_len(nrow(d)), p)
  colnames(x)[3:4] <- c("poly(g, 2)1", "poly(g, 2)2")
  by_hand <- dlda(x, d$y)
  expect_identical(unname(coef(fit)), unname(coef(by_hand)))
  new <- d[c(3, 25, 40), ]
  xn <- made(c(3, 25, 40))
  colnames(xn) <- colnames(x)
  expect_identical(unname(predict(fit, new, type = "prob")),
                   unname(predict(by_hand, xn, type = "prob")))
  q <- dqda(y ~ log(a) + b, data = d)
  expect_identical(unname(predict(q, new, type = "prob")),
                   unname(predict(dqda(cbind(log(d$a), d$b), d$y), cbind(log(new$a), new$b), type = "prob")))
  s <- vesk(y ~ log(a) + I(b^2) + poly(g, 2), data = d, n_features = 2)
  expect_identical(unname(predict(s, new)), predict(s$fit, xn[, s$fit$vars, drop = FALSE]))
  expect_error(predict(fit, d[c("y", "b", "g")]), "^newdata: .*'a'")
})

test_that("model.frame, terms, update, coef and nobs work as for lm and MASS::lda", {
  d <- transformed()
  fit <- dlda(y ~ log(a) + b + g, data = d)
  mf <- model.frame(fit)
  expect_s3_class(mf, "data.frame")
  expect_identical(names(mf), c("y", "log(a)", "b", "g"))
  expect_identical(mf$`log(a)`, log(d$a))
  expect_identical(attr(terms(fit), "term.labels"), c("log(a)", "b", "g"))
  expect_identical(attr(terms(fit), "response"), 1L)
  expect_identical(nobs(fit), 40L)
  co <- coef(fit)
  expect_identical(rownames(co), c("mean:u", "mean:v", "var"))
  expect_identical(co["mean:u", "b"], Reduce(`+`, d$b[d$y == "u"], 0) / 20)  # sample order
  expect_identical(co["var", ], fit$var)
  expect_identical(rownames(coef(dqda(y ~ b + g, data = d))), c("mean:u", "mean:v", "var:u", "var:v"))

  smaller <- update(fit, . ~ . - b)
  expect_identical(smaller$vars, c("log(a)", "g"))
  expect_identical(smaller$means, dlda(y ~ log(a) + g, data = d)$means)
  dot <- dlda(y ~ ., data = d)
  expect_identical(update(dot, . ~ . - g)$vars, c("a", "b"))
  expect_identical(update(dot, prior = "uniform")$prior, c(u = 0.5, v = 0.5))
  sel <- vesk(y ~ ., data = d, n_features = 2)
  expect_identical(update(sel, . ~ . - a, n_features = 1)$steps$variable, "g")
  expect_identical(nobs(sel), 40L)
  expect_identical(coef(sel), coef(sel$fit))
  expect_identical(names(model.frame(dot)), c("y", "a", "b", "g"))
})

test_that("missing values in x/y are an error that counts them, as in MASS::lda; na.omit drops and says so", {
  set.seed(5)
  x <- matrix(rnorm(57 * 40), 57, dimnames = list(NULL, paste0("g", 1:40)))
  y <- factor(rep(c("a", "b", "c"), length.out = 57))
  cells <- cbind(c(1, 4, 4, 9, 20, 33, 33, 33, 50, 57, 2, 3, 5, 6, 7, 8, 10, 11, 12, 13),
                 c(1, 2, 3, 4, 5, 6, 6, 6, 7, 8, 9, 9, 9, 9, 9, 9, 9, 9, 9, 10))
  x[cells] <- NA
  rows <- length(unique(cells[, 1]))
  cols <- length(unique(cells[, 2]))
  for (f in list(dlda, dqda, vesk)) {
    expect_error(f(x, y), sprintf("^x: missing values \\(NA or NaN\\) in %d of 57 samples and %d of 40 variables; remove or impute them, or pass na.action = na.omit to drop those samples \\(%d complete samples\\)$",
                                  rows, cols, 57 - rows))
  }
  expect_error(cv_vesk(x, y), "^x: missing values \\(NA or NaN\\) in 17 of 57 samples")
  # na.omit: a warning, as more than a tenth of the samples go; print and
  # summary say how many.
  expect_warning(fit <- dlda(x, y, na.action = na.omit),
                 "^x: 17 of 57 samples \\(30%\\) dropped for missing values by na.action$")
  expect_identical(fit$N, 40L)
  expect_s3_class(fit$na.action, "omit")
  expect_identical(sort(unname(unclass(fit$na.action))), sort(unique(as.integer(cells[, 1]))))
  expect_true(any(capture.output(print(fit)) == "  (17 samples deleted due to missingness)"))
  expect_true(any(capture.output(summary(fit)) == "  (17 samples deleted due to missingness)"))
  s <- suppressWarnings(vesk(x, y, na.action = na.omit, n_features = 2))
  expect_true(any(capture.output(print(s)) == "  (17 samples deleted due to missingness)"))
  # Few samples dropped: no warning, still said.
  x2 <- matrix(rnorm(57 * 5), 57, dimnames = list(NULL, paste0("g", 1:5)))
  x2[3, 2] <- NaN
  expect_silent(fit2 <- dlda(data.frame(x2), y, na.action = na.omit))
  expect_true(any(capture.output(print(fit2)) == "  (1 sample deleted due to missingness)"))
  # Formulas follow na.action, getOption("na.action") by default.
  df <- data.frame(y = y, x2)
  expect_identical(dlda(y ~ ., data = df)$means, fit2$means)
  expect_error(dlda(y ~ ., data = df, na.action = na.fail), "^x: missing values \\(NA or NaN\\) in 1 of 57 samples")
  expect_error(dlda(x2, y, na.action = "na.fail"), "^x: missing values")
  yna <- y
  yna[c(2, 30)] <- NA
  expect_error(dlda(x2[, -2], yna), "^y: 2 of 57 labels missing; remove or impute them, or pass na.action = na.omit")
  expect_identical(dlda(x2[, -2], yna, na.action = na.exclude)$N, 55L)
})

test_that("the x/y path takes the data without model.frame()", {
  counter <- new.env()
  counter$n <- 0L
  suppressMessages(trace("model.frame", where = asNamespace("stats"), print = FALSE,
                         tracer = bquote(assign("n", .(counter)$n + 1L, envir = .(counter)))))
  on.exit(suppressMessages(untrace("model.frame", where = asNamespace("stats"))))
  d <- subtypes()
  dlda(d$x, d$y)
  dqda(d$x, d$y)
  vesk(d$x, d$y, n_features = 2)
  expect_identical(counter$n, 0L)
  dlda(lineage ~ log(`38319_at`), data = all_leukemia)
  expect_gt(counter$n, 0L)  # the tracer sees formula fits
})

test_that("subset works with and without data, and in the x/y methods", {
  d <- transformed()
  a <- d$a
  b <- d$b
  y <- d$y
  expect_identical(dlda(y ~ a + b, subset = a > 1)$means, dlda(cbind(a, b)[a > 1, ], y[a > 1])$means)
  expect_identical(dlda(cbind(a, b), y, subset = a > 1)$means, dlda(cbind(a, b)[a > 1, ], y[a > 1])$means)
  expect_identical(dqda(cbind(a, b), y, subset = 1:30)$N, 30L)
  expect_identical(vesk(cbind(a, b), y, subset = -(1:5))$n, 35L)
  expect_identical(dlda(y ~ ., data = d, subset = g > 0)$N, sum(d$g > 0))
  cv <- cv_vesk(cbind(a, b), y, subset = 1:30, folds = 3, seed = 1)
  expect_identical(cv$n, 30L)
})

test_that("predict() without newdata predicts the training samples, as MASS's predict.lda does", {
  d <- transformed()
  x <- as.matrix(d[-1])
  fit <- dlda(x, d$y)
  expect_identical(predict(fit), predict(fit, x))
  sub <- dqda(x, d$y, subset = d$g > 0)
  expect_identical(predict(sub, type = "prob"), predict(sub, x[d$g > 0, ], type = "prob"))
  f <- dlda(y ~ log(a) + poly(g, 2), data = d)
  expect_identical(predict(f), predict(f, d))
  s <- vesk(y ~ ., data = d, n_features = 2)
  expect_identical(predict(s, type = "prob"), predict(s, d, type = "prob"))
  xna <- x
  xna[4, 1] <- NA
  omitted <- suppressWarnings(dlda(xna, d$y, na.action = na.omit))
  expect_identical(predict(omitted), predict(omitted, x[-4, ]))
})

test_that("type takes a partial match; unused levels stay in the predicted factor", {
  t <- tiny()
  fit <- dlda(t$x, t$y)
  expect_identical(predict(fit, t$x, type = "p"), predict(fit, t$x, type = "prob"))
  expect_identical(predict(fit, t$x, type = "cl"), predict(fit, t$x))
  expect_error(predict(fit, t$x, type = "response"), "^type: expected one of \"class\", \"prob\"")
  y <- factor(as.character(t$y), levels = c("u", "w", "v"))
  expect_warning(f <- dlda(t$x, y), "^y: class 'w' has no samples and is dropped$")
  pred <- predict(f, t$x)
  expect_identical(levels(pred), c("u", "w", "v"))
  expect_identical(colnames(predict(f, t$x, type = "prob")), c("u", "v"))
  expect_identical(levels(predict(suppressWarnings(vesk(t$x, y)), t$x)), c("u", "w", "v"))
})

test_that("summary() ranks variables by the F statistic of a one-way analysis of variance; plot() draws", {
  d <- subtypes()
  x <- d$x[, 1:30]
  fit <- dlda(x, d$y)
  s <- summary(fit, top = 5)
  expect_s3_class(s, "summary.dlda")
  anova_f <- vapply(seq_len(ncol(x)), function(j) stats::anova(stats::lm(x[, j] ~ d$y))[["F value"]][1],
                    numeric(1))
  best <- order(-anova_f)[1:5]
  expect_identical(s$separation$variable, colnames(x)[best])
  expect_equal(unname(s$separation$F), anova_f[best], tolerance = 1e-10)
  out <- capture.output(print(s))
  expect_identical(out[1], "Diagonal linear discriminant analysis")
  expect_true(any(grepl("^Variables separating the classes best \\(F statistic of a one-way analysis of variance\\), 5 of 30:$", out)))
  q <- summary(dqda(x, d$y))
  expect_identical(nrow(q$separation), 10L)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(plot(fit), fit)
  expect_identical(plot(dqda(x, d$y), top = 3), dqda(x, d$y))
})

test_that("cv_vesk takes mc.cores and getOption(\"mc.cores\"); cores = -1 means every usable CPU", {
  skip_on_os("windows")
  d <- subtypes()
  x <- d$x[, 1:40]
  base <- cv_vesk(x, d$y, folds = 3, seed = 4, max_features = 2)
  expect_identical(base$cores, 1L)
  a <- cv_vesk(x, d$y, folds = 3, seed = 4, max_features = 2, mc.cores = 2)
  expect_identical(a$cores, 2L)
  old <- options(mc.cores = 2)
  on.exit(options(old))
  b <- cv_vesk(x, d$y, folds = 3, seed = 4, max_features = 2)
  expect_identical(b$cores, 2L)
  expect_identical(cv_vesk(x, d$y, folds = 3, seed = 4, max_features = 2, cores = 1)$cores, 1L)
  # -1: every usable CPU, never more processes than folds.
  expect_identical(vesk:::check_cores(-1, 3), min(3L, vesk:::native_threads(-1, 3)[["cpus"]]))
  expect_identical(cv_vesk(x, d$y, folds = 2, seed = 4, max_features = 2, cores = 50)$cores, 2L)
  same <- setdiff(names(base), c("call", "cores"))
  expect_identical(a[same], base[same])
  expect_identical(b[same], base[same])
})

test_that("fold_id takes caret::createFolds()'s list of held-out samples", {
  d <- subtypes()
  x <- d$x[, 1:40]
  set.seed(9)
  folds <- split(seq_along(d$y), sample(rep(1:4, length.out = length(d$y))))
  names(folds) <- paste0("Fold", 1:4)
  id <- integer(length(d$y))
  for (f in seq_along(folds)) id[folds[[f]]] <- f
  a <- cv_vesk(x, d$y, fold_id = folds, max_features = 3)
  b <- cv_vesk(x, d$y, fold_id = id, max_features = 3)
  same <- setdiff(names(a), "call")
  expect_identical(a[same], b[same])
  if (suppressWarnings(requireNamespace("caret", quietly = TRUE))) {
    cf <- caret::createFolds(d$y, k = 3)
    expect_identical(cv_vesk(x, d$y, fold_id = cf, max_features = 2)$folds, 3L)
    expect_error(cv_vesk(x, d$y, fold_id = caret::createFolds(d$y, k = 3, returnTrain = TRUE)),
                 "^fold_id: sample [0-9]+ is held out by two folds; .*returnTrain = FALSE")
  }
  expect_error(cv_vesk(x, d$y, fold_id = folds[1:3]), "^fold_id: sample [0-9]+ is held out by no fold")
})

test_that("predict.vesk takes the full matrix without names, as its help page says", {
  d <- subtypes()
  fit <- vesk(d$x, d$y, n_features = 3)
  expect_identical(predict(fit, unname(d$x), type = "prob"),
                   `rownames<-`(predict(fit, d$x, type = "prob"), NULL))
  expect_error(predict(fit, unname(d$x[, 1:3])), "^newdata: has 3 columns, but the model was fitted on 300 variables \\(name the columns to give fewer\\)$")
})

test_that("the package names its licence", {
  desc <- utils::packageDescription("vesk")
  expect_identical(desc$License, "MIT + file LICENSE")
  expect_identical(readLines(system.file("LICENSE", package = "vesk")),
                   c("YEAR: 2026", "COPYRIGHT HOLDER: The VESK developers"))
})
