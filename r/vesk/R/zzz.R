# The compiled library and the package must come from one source tree: the
# package refuses to load a library of another version.

library_version_string <- function(number) {
  sprintf("%d.%d.%d", number %/% 10000L, (number %/% 100L) %% 100L, number %% 100L)
}

check_library_version <- function(number, package_version, path) {
  parts <- as.integer(strsplit(package_version, ".", fixed = TRUE)[[1]])
  expected <- parts[1] * 10000L + parts[2] * 100L + parts[3]
  if (!identical(as.integer(number), as.integer(expected))) {
    stop(sprintf("vesk: the library %s is version %s but the R package is version %s; reinstall the package from one source tree",
                 path, library_version_string(number), package_version), call. = FALSE)
  }
  invisible(TRUE)
}

.onLoad <- function(libname, pkgname) {
  dll <- getLoadedDLLs()[[pkgname]]
  check_library_version(native_version()[1], as.character(utils::packageVersion(pkgname, libname)),
                        if (is.null(dll)) pkgname else dll[["path"]])
}
