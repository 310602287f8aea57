# Bad input stops with a message that names the argument.

test_that("bad input is refused with a message naming the argument", {
  t <- tiny()
  x <- t$x
  y <- t$y
  x3 <- cbind(x, c = c(2, 7, 1, 8))
  y3 <- factor(c("u", "u", "v", "v"))
  big <- list(x = cbind(x3, d = c(1, 2, 3, 5)), y = factor(c("u", "u", "u", "v")))
  with_na <- x
  with_na[2, 1] <- NA
  with_inf <- x
  with_inf[3, 2] <- Inf
  constant <- cbind(x, k = 1)
  within <- cbind(x, w = c(1, 1, 2, 3))
  cases <- list(
    list(quote(dlda(matrix(letters[1:8], 4), y)), "^x: expected a numeric matrix or data frame, got a character matrix"),
    list(quote(dlda(data.frame(a = 1:4, f = factor(1:4)), y)), "^x: column 'f' is not numeric"),
    list(quote(dlda(list(1, 2), y)), "^x: expected a numeric matrix or data frame"),
    list(quote(dlda(x, y[1:3])), "^y: has 3 labels but x has 4 rows"),
    list(quote(dlda(x, c(1.5, 1, 2, 2))), "^y: expected class labels"),
    list(quote(dlda(x, list(1, 2, 3, 4))), "^y: expected a factor or character vector"),
    list(quote(dlda(x, rep("u", 4))), "^y: needs samples of at least two classes, got one \\('u'\\)"),
    list(quote(dlda(with_inf, y)), "^x: contains infinite values"),
    list(quote(dlda(with_na, y, na.action = na.pass)), "^x: missing values \\(NA or NaN\\) in 1 of 4 samples and 1 of 2 variables; na.action left them in"),
    list(quote(dlda(with_na, y, na.action = na.fail)), "missing values"),
    list(quote(dlda(x, factor(c("u", NA, "v", "v")), na.action = na.pass)), "^y: 1 of 4 labels missing; na.action left them in"),
    list(quote(dqda(x, factor(c("u", "v", "v", "v")))), "^y: class 'u' has 1 sample; the quadratic model needs at least 2 per class"),
    list(quote(vesk(x, factor(c("u", "v", "v", "v")), loo = TRUE)), "^y: class 'u' has 1 sample; the linear model with loo = TRUE needs at least 2"),
    list(quote(vesk(x, factor(c("u", "u", "v", "v")), model = "quadratic", loo = TRUE)), "^y: class 'u' has 2 samples; the quadratic model with loo = TRUE needs at least 3"),
    list(quote(dlda(x[1:2, ], factor(c("u", "v")))), "^y: the linear model needs at least 1 more sample than classes"),
    list(quote(dlda(constant, y)), "^x: variable 'k' is constant within the classes; set var_smoothing > 0 or drop it"),
    list(quote(dqda(within, y)), "^x: variable 'w' is constant within a class"),
    list(quote(vesk(constant, y)), "^x: variable 'k' is constant"),
    list(quote(dlda(x, y, var_smoothing = -1)), "^var_smoothing: expected one finite number >= 0"),
    list(quote(dlda(x, y, prior = c(0.5, 0.3, 0.2))), "^prior: 3 values for 2 classes"),
    list(quote(dlda(x, y, prior = c(-1, 2))), "^prior: the prior of class 'u' is -1; priors must be finite and >= 0$"),
    list(quote(dlda(x, y, prior = c(0.5, NaN))), "^prior: the prior of class 'v' is NaN"),
    list(quote(dlda(x, y, prior = c(Inf, 1))), "^prior: the prior of class 'u' is Inf"),
    list(quote(dlda(x, y, prior = c(0, 0))), "^prior: every prior is 0; at least one must be positive$"),
    list(quote(dlda(x, y, prior = c(u = 0.5, w = 0.5))), "^prior: no class named 'w'"),
    list(quote(dlda(x, y, prior = "flat")), "^prior: expected NULL \\(class proportions\\), \"uniform\" or 2 numbers \\(one per class\\)$"),
    list(quote(vesk(x, y, force = "zz")), "^force: no variable named 'zz'"),
    list(quote(vesk(x, y, exclude = 9)), "^exclude: index 9 is not a variable number in 1..2"),
    list(quote(vesk(x, y, exclude = c(TRUE, FALSE, TRUE))), "^exclude: a logical mask needs one TRUE/FALSE per variable"),
    list(quote(vesk(x, y, force = "a", exclude = 1)), "^force, exclude: 'a' is both forced in and excluded"),
    list(quote(vesk(x, y, n_features = 3)), "^n_features: 3 is out of range: with 0 forced-in and 2 free variables"),
    list(quote(vesk(x, y, force = 1, n_features = 1)), "^n_features: 1 is out of range"),
    list(quote(vesk(x, y, n_features = 1.5)), "^n_features: expected \"auto\" or a whole number >= 1"),
    list(quote(vesk(x, y, model = "cubic")), "^model: expected one of \"linear\", \"quadratic\""),
    list(quote(vesk(x, y, criterion = "aic")), "^criterion: expected one of \"error\", \"deviance\""),
    list(quote(vesk(x, y, loo = "yes")), "^loo: expected TRUE or FALSE"),
    list(quote(vesk(x, y, tabulate = "sometimes")), "^tabulate: expected \"auto\", TRUE or FALSE"),
    list(quote(vesk(x, y, nfeatures = 2)), "^nfeatures: unused argument"),
    list(quote(vesk(y ~ a * b, data = data.frame(x, y = y))), "^formula: interaction terms are not supported"),
    list(quote(vesk(y ~ . - zz, data = data.frame(x, y = y))), "^formula: no variable named 'zz'"),
    list(quote(vesk(~ a, data = data.frame(x))), "^formula: expected a two-sided formula"),
    list(quote(dlda(x, y, foo = 1)), NA),
    list(quote(predict(dlda(x, y), x[, 1, drop = FALSE])), "^newdata: no variable 'b'"),
    list(quote(predict(dlda(unname(x), y), matrix(1, 2, 3))), "^newdata: has 3 columns, but the model was fitted on 2 variables"),
    list(quote(predict(dlda(x, y), with_inf)), "^newdata: contains infinite values"),
    list(quote(predict(dlda(x, y), x, type = "response")), "^type: expected one of \"class\", \"prob\""),
    list(quote(predict(vesk(x, y), data.frame(a = 1))), "^newdata: no variable 'b'"),
    list(quote(cv_vesk(big$x, big$y, folds = 5)), "^folds: expected a whole number from 2 to 4"),
    list(quote(cv_vesk(big$x, big$y, folds = 2, model = "quadratic")), "^y: class 'v' has 1 sample"),
    list(quote(cv_vesk(x3, y3, folds = 4, model = "quadratic")), "^folds: too few samples for these folds: in the training part of fold 1 \\(repeat 1\\), class 'u' has 1 sample; the quadratic model needs at least 2 per class; use fewer folds$"),
    list(quote(cv_vesk(x3, y3, folds = 2, cores = 0)), "^cores: 0 is not a number of processes: give n > 0, or -1"),
    list(quote(cv_vesk(x3, y3, folds = 2, cores = 1.5)), "^cores: expected a whole number"),
    list(quote(cv_vesk(x3, y3, fold_id = 1:3)), "^fold_id: has 3 rows; give one fold number per sample \\(4\\)"),
    list(quote(vesk:::check_call(16L, list(n = 100000, p = 30000, K = 2))), "^x: samples \\* variables = 3000000000 exceeds the library's 32-bit limit of 2147483647$"),
    list(quote(vesk:::check_call(16L, list(n = 1, p = 2^30, K = 3))), "^x: classes \\* variables = 3221225472 exceeds"),
    list(quote(vesk:::check_call(16L, list(n = 2^16, p = 1, K = 2^16))), "^x: samples \\* classes = 4294967296 exceeds")
  )
  for (case in cases) {
    if (is.na(case[[2]])) {
      expect_error(eval(case[[1]]), "^foo: unused argument", label = deparse(case[[1]]))
    } else {
      expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]]))
    }
  }
})

test_that("an excluded constant variable needs no smoothing; var_smoothing accepts the others", {
  t <- tiny()
  x <- cbind(t$x, k = 5)
  expect_identical(vesk(x, t$y, exclude = "k")$selected, "b")
  s <- dlda(x, t$y, var_smoothing = 1e-9)
  # Fewer than eight values: numpy's sums are the plain loop from 0.
  plain_var <- function(v) {
    m <- Reduce(`+`, v, 0) / length(v)
    Reduce(`+`, (v - m)^2, 0) / length(v)
  }
  expect_identical(s$epsilon, 1e-9 * max(apply(x, 2, plain_var)))
  expect_identical(unname(s$var), c(5, 0.5, 0) + s$epsilon)
})

test_that("a class emptied by na.omit is dropped with a warning", {
  t <- tiny()
  x <- rbind(t$x, c(NA, 1))
  y <- factor(c("u", "u", "v", "v", "w"))
  expect_warning(expect_warning(fit <- dlda(x, y, na.action = na.omit),
                                "^y: class 'w' has no samples and is dropped"),
                 "^x: 1 of 5 samples \\(20%\\) dropped for missing values")
  expect_identical(fit$lev, c("u", "v"))
})
