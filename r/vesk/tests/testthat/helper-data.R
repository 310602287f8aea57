# Small fixtures shared by the tests.

leukemia_x <- function() as.matrix(all_leukemia[, -(1:2)])

# The four molecular subtypes with at least 5 samples.
subtypes <- function() {
  keep <- all_leukemia$molecular %in% c("ALL1/AF4", "BCR/ABL", "E2A/PBX1", "NEG")
  list(x = leukemia_x()[keep, ], y = droplevels(all_leukemia$molecular[keep]))
}

# The worked example: variable 2 alone separates the classes.
tiny <- function() {
  list(x = cbind(a = c(1, 3, 2, 6), b = c(0, 1, 5, 6)), y = factor(c("u", "u", "v", "v")))
}

# Loading caret asks the system for its time zone; where none is set, the
# system's tool prints to the terminal.
if (!nzchar(Sys.getenv("TZ"))) Sys.setenv(TZ = "UTC")

# Golub's leukemia data (package multtest): samples in rows, the classes
# ALL and AML, and the genes' descriptions and accession names.
golub <- function() {
  e <- new.env()
  utils::data("golub", package = "multtest", envir = e)
  list(x = t(e$golub), y = factor(e$golub.cl, labels = c("ALL", "AML")),
       descriptions = e$golub.gnames[, 2], accessions = e$golub.gnames[, 3])
}
