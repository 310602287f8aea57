#' vesk: diagonal discriminant analysis with fast forward variable selection
#'
#' \code{\link{dlda}} and \code{\link{dqda}} fit the diagonal linear and
#' quadratic Gaussian classifiers; \code{\link{vesk}} selects variables by
#' forward selection and \code{\link{cv_vesk}} estimates the error of the
#' whole procedure by cross-validation. The bundled data set
#' \code{\link{all_leukemia}} shows them at work, and the vignette
#' (\code{vignette("vesk", package = "vesk")}) walks one analysis.
#'
#' They take matrices, data frames and formulas, and Bioconductor's
#' \code{ExpressionSet} and \code{SummarizedExperiment}
#' (\code{\link{vesk.ExpressionSet}}); \code{\link{vesk_caret}} is a
#' model for \code{caret::train}, and \pkg{broom}'s \code{tidy()} and
#' \code{glance()} describe the fits (\code{\link{tidy.vesk}}). The
#' numerical work is done by the VESK library, compiled with the package;
#' its results are bit for bit those of the library's own build, the Python
#' package and the command line. A selection runs on a worker thread, so
#' that an interrupt (Ctrl-C) stops it before its next step.
#'
#' @useDynLib vesk, .registration = TRUE, .fixes = "C_"
#' @importFrom stats coef model.frame nobs predict terms update
#' @docType package
#' @name vesk-package
#' @aliases vesk-package
#' @keywords internal
NULL

#' Acute lymphoblastic leukemia: 128 samples, 300 probe sets
#'
#' Gene expression of 128 patients with acute lymphoblastic leukemia: the
#' 300 probe sets (of 12,625) with the largest variance over all samples,
#' with the lineage and molecular subtype of each patient. The probe sets
#' were chosen without regard to the labels, so a selection on them carries
#' no hidden label information.
#'
#' @format A data frame with 128 rows (row names: patient ids) and 302
#'   columns:
#' \itemize{
#'   \item \code{lineage}: factor, \code{B} (95) or \code{T} (33) lineage.
#'   \item \code{molecular}: factor, the molecular subtype: \code{ALL1/AF4} 10,
#'     \code{BCR/ABL} 37, \code{E2A/PBX1} 5, \code{NEG} 74, \code{NUP-98} 1,
#'     \code{p15/p16} 1.
#'   \item 300 numeric columns named by Affymetrix probe set id (\code{1005_at},
#'     ...): RMA-normalised log2 expression, rounded to 4 decimals.
#' }
#' @source Affymetrix HG-U95Av2 arrays from Chiaretti et al. (2004), Gene
#'   expression profile of adult T-cell acute lymphocytic leukemia
#'   identifies distinct subsets of patients with different response to
#'   therapy and survival, \emph{Blood} 103(7), 2771--2778, as distributed in
#'   the Bioconductor data package \code{ALL} (version 1.40.0, Artistic-2.0
#'   licence). This is a subset of the file \code{data/all_leukemia.csv.gz}
#'   of the VESK repository (all 12,625 probe sets), made by
#'   \code{r/make-data.R} there.
#' @examples
#' dim(all_leukemia)
#' table(all_leukemia$lineage, all_leukemia$molecular)
#' @docType data
#' @name all_leukemia
#' @keywords datasets
NULL
