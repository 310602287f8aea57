#' Bioconductor's containers: ExpressionSet and SummarizedExperiment
#'
#' \code{vesk()}, \code{cv_vesk()}, \code{dlda()} and \code{dqda()} take an
#' \code{ExpressionSet} (package \pkg{Biobase}) or a
#' \code{SummarizedExperiment} (package \pkg{SummarizedExperiment}) as they
#' hold expression data: genes (features) in rows, samples in columns. The
#' class of each sample is the name of a column of the phenotype data
#' (\code{pData()}, \code{colData()}) or a vector of labels, one per sample;
#' the values are those of the assay named by \code{assay}. The model's
#' variables are the feature names, and \code{predict()} takes a container of
#' the same kind (or a matrix with samples in rows).
#'
#' @param x An \code{ExpressionSet} or a \code{SummarizedExperiment}.
#' @param y The name of the phenotype column holding the classes, or the
#'   class of each sample (one per column of \code{x}).
#' @param assay Which values: for an \code{ExpressionSet} the name of an
#'   element of its assay data (default \code{"exprs"}), for a
#'   \code{SummarizedExperiment} the name or number of an assay (default the
#'   first).
#' @param subset,na.action As for the matrix methods, over the samples.
#' @param ... The options of the matrix method (\code{\link{vesk}},
#'   \code{\link{cv_vesk}}, \code{\link{dlda}}).
#' @return As the matrix methods.
#' @examples
#' if (requireNamespace("Biobase", quietly = TRUE)) {
#'   e <- Biobase::ExpressionSet(t(as.matrix(all_leukemia[, -(1:2)])),
#'     phenoData = Biobase::AnnotatedDataFrame(all_leukemia[, 1:2]))
#'   fit <- vesk(e, "lineage")
#'   fit
#'   table(predict(fit, e), e$lineage)
#' }
#' \donttest{
#' # SummarizedExperiment takes several seconds to load.
#' if (requireNamespace("SummarizedExperiment", quietly = TRUE)) {
#'   se <- SummarizedExperiment::SummarizedExperiment(
#'     assays = list(rma = t(as.matrix(all_leukemia[, -(1:2)]))),
#'     colData = all_leukemia[, 1:2])
#'   dlda(se, "molecular", subset = se$molecular %in% c("BCR/ABL", "NEG"))
#' }
#' }
#' @name vesk.ExpressionSet
NULL

is_bioc <- function(x) {
  isS4(x) && (methods::is(x, "ExpressionSet") || methods::is(x, "SummarizedExperiment"))
}

need_package <- function(pkg, what) {
  if (!requireNamespace(pkg, quietly = TRUE)) {
    stop(sprintf("vesk: the package %s is needed for %s (install it from Bioconductor)", pkg, what),
         call. = FALSE)
  }
}

# The samples x features matrix of a container, its classes (y: a column
# name of the phenotype data, labels, or NULL) and the assay's name.
bioc_xy <- function(x, y, assay = NULL, arg = "x") {
  if (methods::is(x, "ExpressionSet")) {
    need_package("Biobase", "an ExpressionSet")
    assay <- if (is.null(assay)) "exprs" else assay
    names <- Biobase::assayDataElementNames(x)
    if (!is.character(assay) || length(assay) != 1L || !assay %in% names) {
      stop_arg("assay", sprintf("no assay data element %s in the ExpressionSet (it holds %s)",
                                deparsed(assay), quoted(names)))
    }
    values <- Biobase::assayDataElement(x, assay)
    pheno <- Biobase::pData(x)
  } else {
    need_package("SummarizedExperiment", "a SummarizedExperiment")
    names <- SummarizedExperiment::assayNames(x)
    if (is.null(assay)) assay <- 1L
    ok <- (is.character(assay) && length(assay) == 1L && assay %in% names) ||
          (is.numeric(assay) && length(assay) == 1L && assay >= 1 &&
           assay <= length(SummarizedExperiment::assays(x)))
    if (!ok) {
      stop_arg("assay", sprintf("no assay %s in the SummarizedExperiment (it holds %s)",
                                deparsed(assay), if (length(names)) quoted(names) else
                                  sprintf("%d unnamed", length(SummarizedExperiment::assays(x)))))
    }
    values <- SummarizedExperiment::assay(x, assay)
    pheno <- SummarizedExperiment::colData(x)
  }
  response <- NULL
  if (is.character(y) && length(y) == 1L && ncol(values) != 1L) {
    if (!y %in% colnames(pheno)) {
      stop_arg("y", sprintf("no phenotype column %s (the columns: %s)", quoted(y),
                            quoted(utils::head(colnames(pheno), 10))))
    }
    response <- y
    y <- pheno[[y]]
  }
  list(x = t(as.matrix(values)), y = y, assay = assay, response = response)
}

bioc_input <- function(x, y, assay, subset, na.action) {
  b <- bioc_xy(x, y, assay)
  d <- training_data(b$x, b$y, subset, na.action)
  d$design$assay <- b$assay
  d$response <- b$response
  d
}

#' @rdname vesk.ExpressionSet
#' @export
vesk.ExpressionSet <- function(x, y, ..., assay = NULL, subset = NULL, na.action = NULL) {
  call <- generic_call("vesk")
  o <- vesk_options(...)
  d <- bioc_input(x, y, assay, subset, na.action)
  vesk_object(d, o, call, response = d$response)
}

#' @rdname vesk.ExpressionSet
#' @export
vesk.SummarizedExperiment <- vesk.ExpressionSet

#' @rdname vesk.ExpressionSet
#' @export
cv_vesk.ExpressionSet <- function(x, y, ..., assay = NULL, subset = NULL, na.action = NULL) {
  call <- generic_call("cv_vesk")
  args <- list(...)
  controls <- do.call(cv_controls, args[intersect(names(args), names(formals(cv_controls)))])
  o <- do.call(vesk_options, args[setdiff(names(args), names(formals(cv_controls)))])
  cv_run(bioc_input(x, y, assay, subset, na.action), o, controls, call)
}

#' @rdname vesk.ExpressionSet
#' @export
cv_vesk.SummarizedExperiment <- cv_vesk.ExpressionSet

# dlda() and dqda() of a container.
bioc_dda <- function(name, quadratic) {
  function(x, y, ..., assay = NULL, subset = NULL, na.action = NULL) {
    call <- generic_call(name)
    o <- dda_options(...)
    dda_fit(bioc_input(x, y, assay, subset, na.action), quadratic, o$prior, o$var_smoothing,
            call)
  }
}

#' @rdname vesk.ExpressionSet
#' @export
dlda.ExpressionSet <- bioc_dda("dlda", FALSE)

#' @rdname vesk.ExpressionSet
#' @export
dlda.SummarizedExperiment <- dlda.ExpressionSet

#' @rdname vesk.ExpressionSet
#' @export
dqda.ExpressionSet <- bioc_dda("dqda", TRUE)

#' @rdname vesk.ExpressionSet
#' @export
dqda.SummarizedExperiment <- dqda.ExpressionSet
