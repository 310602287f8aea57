# Bioconductor's containers hold genes in rows and samples in columns; the
# methods take them as they are, with the class named by a phenotype column.

leukemia_eset <- function() {
  x <- leukemia_x()
  Biobase::ExpressionSet(t(x), phenoData = Biobase::AnnotatedDataFrame(all_leukemia[, 1:2]))
}

test_that("vesk, cv_vesk, dlda and dqda take an ExpressionSet and give the matrix methods' results", {
  skip_if_not_installed("Biobase")
  e <- leukemia_eset()
  x <- leukemia_x()
  y <- all_leukemia$lineage
  fit <- vesk(e, "lineage", n_features = 3)
  ref <- vesk(x, y, n_features = 3)
  expect_identical(fit$steps, ref$steps)
  expect_identical(fit$response, "lineage")
  expect_identical(predict(fit, e, type = "prob"), predict(ref, x, type = "prob"))
  expect_identical(predict(fit), predict(ref, x))
  expect_identical(predict(fit, x[1:3, ]), predict(ref, x[1:3, ]))
  expect_identical(dlda(e, "lineage")$means, dlda(x, y)$means)
  expect_identical(dqda(e, y)$var, dqda(x, y)$var)  # labels as a vector
  keep <- all_leukemia$molecular %in% c("BCR/ABL", "NEG")
  expect_warning(sub <- dlda(e, "molecular", subset = keep), "^y: classes 'ALL1/AF4', 'E2A/PBX1', 'NUP-98', 'p15/p16' have no samples and are dropped$")
  expect_identical(sub$lev, c("BCR/ABL", "NEG"))
  expect_identical(sub$N, sum(keep))
  cv <- cv_vesk(e, "lineage", folds = 3, seed = 1, max_features = 2)
  expect_identical(cv[c("errors", "by_size", "fold_id")],
                   cv_vesk(x, y, folds = 3, seed = 1, max_features = 2)[c("errors", "by_size", "fold_id")])
  Biobase::assayDataElement(e, "log10") <- t(x) / log2(10)
  expect_identical(dlda(e, "lineage", assay = "log10")$means, dlda(x / log2(10), y)$means)
  expect_error(dlda(e, "lineage", assay = "counts"), "^assay: no assay data element \"counts\" in the ExpressionSet \\(it holds 'exprs', 'log10'\\)")
  expect_error(vesk(e, "type"), "^y: no phenotype column 'type' \\(the columns: 'lineage', 'molecular'\\)")
})

test_that("a SummarizedExperiment works alike, its assay chosen by name or number", {
  skip_if_not_installed("SummarizedExperiment")
  x <- leukemia_x()
  se <- SummarizedExperiment::SummarizedExperiment(
    assays = list(counts = round(2^t(x)), rma = t(x)), colData = all_leukemia[, 1:2])
  y <- all_leukemia$molecular
  keep <- y %in% c("ALL1/AF4", "BCR/ABL", "NEG")
  a <- suppressWarnings(vesk(se, "molecular", assay = "rma", subset = keep, n_features = 2,
                             criterion = "deviance"))
  b <- vesk(x[keep, ], droplevels(y[keep]), n_features = 2, criterion = "deviance")
  expect_identical(a$steps, b$steps)
  expect_identical(predict(a, se[, keep], type = "prob"), predict(b, x[keep, ], type = "prob"))
  expect_identical(dqda(se, "lineage", assay = 2)$var, dqda(x, all_leukemia$lineage)$var)
  expect_identical(dlda(se, "lineage")$means, dlda(round(2^x), all_leukemia$lineage)$means)
  cv <- cv_vesk(se, "lineage", assay = "rma", folds = 4, seed = 2, max_features = 2)
  expect_identical(cv$errors, cv_vesk(x, all_leukemia$lineage, folds = 4, seed = 2, max_features = 2)$errors)
  expect_error(dlda(se, "lineage", assay = "tpm"), "^assay: no assay \"tpm\" in the SummarizedExperiment \\(it holds 'counts', 'rma'\\)")
})

test_that("a matrix with samples in its columns is refused with a hint", {
  x <- t(leukemia_x())
  expect_error(vesk(x, all_leukemia$lineage),
               "^y: has 128 labels but x has 300 rows; x seems to hold the samples in its columns \\(as exprs\\(\\) of an ExpressionSet does\\): pass t\\(x\\), or give the ExpressionSet or SummarizedExperiment itself")
})

test_that("Golub's ExpressionSet-style data: a fixed-size run with ties by deviance picks no control probe", {
  skip_if_not_installed("multtest")
  g <- golub()
  x <- g$x
  colnames(x) <- g$accessions
  y <- g$y
  index <- vesk(x, y, n_features = 10)
  deviance <- vesk(x, y, n_features = 10, ties = "deviance")
  expect_true(any(grepl("^AFFX-", index$selected)))  # padding: the first free columns
  expect_false(any(grepl("^AFFX-", deviance$selected)))
  expect_identical(deviance$selected[1], index$selected[1])
})
