#!/usr/bin/env bash
# Assembles the R package from r/vesk and the library's C++ sources under
# src/, builds its source tarball (vignette included) with R CMD build and,
# with --check, runs R CMD check --as-cran --no-manual on it and installs the
# package as a user of a clone does (R CMD INSTALL r/vesk).
#
# Usage: scripts/r-package.sh [--check] [--install] [--fma-check] [--lib PATH] [--cli PATH] [--out DIR]
#   --check      R CMD check --as-cran --no-manual the tarball, failing on any ERROR,
#                WARNING or NOTE; then R CMD INSTALL r/vesk in a scratch clone
#   --install    R CMD INSTALL the tarball into R's default library
#   --fma-check  also install with -O3 -march=native -mfma into a scratch library,
#                prove that the compiled package holds no fused multiply-add, and
#                run the bit-identity tests against it
#   --lib PATH   libvesk.so to compare with, bit for bit (VESK_LIBRARY for the tests)
#   --cli PATH   bin/vesk, the command line to compare with (VESK_CLI for the tests)
#   --out DIR    build directory (default build-r)
#
# The package's configure copies the sources; each copied .cpp starts with a
# pragma that keeps floating-point contraction off (see r/vesk/configure).
set -euo pipefail

root=$(cd "$(dirname "$(readlink -f "$0")")/.." && pwd)
out=$root/build-r
check=0 install=0 fma=0 lib=${VESK_LIBRARY:-}
while [ $# -gt 0 ]; do
  case $1 in
    --check) check=1 ;;
    --install) install=1 ;;
    --fma-check) fma=1 ;;
    --lib) lib=$2; shift ;;
    --cli) export VESK_CLI=$2; shift ;;
    --out) out=$2; shift ;;
    *) echo "r-package.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
if [ -n "$lib" ]; then
  [ -f "$lib" ] || { echo "r-package.sh: --lib $lib: no such file" >&2; exit 2; }
  lib=$(cd "$(dirname "$lib")" && pwd)/$(basename "$lib")
  export VESK_LIBRARY=$lib
  export VESK_REQUIRE_LIBRARY=1  # the bit-identity tests fail rather than skip
fi
if [ -n "${VESK_CLI:-}" ]; then
  [ -x "$VESK_CLI" ] || { echo "r-package.sh: --cli $VESK_CLI: not an executable" >&2; exit 2; }
  VESK_CLI=$(cd "$(dirname "$VESK_CLI")" && pwd)/$(basename "$VESK_CLI")
fi
if [ "$fma" = 1 ] && [ -z "${VESK_LIBRARY:-}" ]; then
  echo "r-package.sh: --fma-check needs --lib (libvesk.so)" >&2
  exit 2
fi
# R compiles the package's sources one by one unless make is told otherwise;
# the library's kernels make that the longest part of every install.
export MAKEFLAGS=${MAKEFLAGS:--j${VESK_JOBS:-$(nproc 2>/dev/null || echo 2)}}
command -v R >/dev/null || { echo "r-package.sh: R not found (apt-get install r-base-dev)" >&2; exit 2; }

pkg=$out/vesk
rm -rf "$pkg"
mkdir -p "$out"
cp -R "$root/r/vesk" "$pkg"
# The package's configure brings in the library's sources (as it does for
# R CMD INSTALL r/vesk in a clone) and writes src/Makevars; what an earlier
# install from the clone left in the copy goes first.
(cd "$pkg" && sh ./cleanup && VESK_SOURCES="$root/src" sh ./configure >/dev/null)

cd "$out"
rm -f vesk_*.tar.gz
# The vignette needs knitr and rmarkdown (Debian: r-cran-knitr,
# r-cran-rmarkdown); without them the tarball goes without its built
# vignette, which R CMD check refuses.
vignettes=
if ! Rscript -e 'quit(status = !all(vapply(c("knitr", "rmarkdown"), requireNamespace, NA, quietly = TRUE)))' 2>/dev/null; then
  [ "$check" = 1 ] && { echo "r-package.sh: --check needs knitr and rmarkdown for the vignette (apt-get install r-cran-knitr r-cran-rmarkdown)" >&2; exit 2; }
  echo "r-package.sh: knitr or rmarkdown not installed: the tarball is built without its vignette"
  vignettes=--no-build-vignettes
fi
R CMD build --no-manual $vignettes vesk > build.log 2>&1 || { cat build.log; exit 1; }
tarball=$(ls vesk_*.tar.gz)
echo "r-package.sh: built $out/$tarball"

if [ "$check" = 1 ]; then
  rm -rf vesk.Rcheck
  # The checks that need the network (CRAN's incoming checks and its clock)
  # are off; every other note counts. Two checks need tools that a minimal
  # R installation lacks: without them R CMD check reports a WARNING.
  command -v checkbashisms >/dev/null ||
    echo "r-package.sh: checkbashisms not found: R CMD check will warn (apt-get install devscripts)"
  command -v "${R_QPDF:-qpdf}" >/dev/null ||
    echo "r-package.sh: qpdf not found: R CMD check will warn (apt-get install qpdf)"
  _R_CHECK_CRAN_INCOMING_REMOTE_=false _R_CHECK_SYSTEM_CLOCK_=false \
    R CMD check --as-cran --no-manual "$tarball" | tee check.log
  status=$(grep '^Status: ' check.log || true)
  [ -n "$status" ] || { echo "r-package.sh: R CMD check did not finish" >&2; exit 1; }
  case $status in
    "Status: OK") ;;
    *) echo "r-package.sh: R CMD check --as-cran: ${status#Status: }" >&2; exit 1 ;;
  esac
fi

# From a clone, as R users install it: R CMD INSTALL of the package
# directory, in a scratch copy of the clone's layout (r/vesk beside src/).
if [ "$check" = 1 ]; then
  clone=$out/clone
  rm -rf "$clone" "$out/clone-lib"
  mkdir -p "$clone/r" "$out/clone-lib"
  cp -R "$root/src" "$clone/src"
  cp -R "$root/r/vesk" "$clone/r/vesk"
  (cd "$clone/r/vesk" && sh ./cleanup)
  R CMD INSTALL -l "$out/clone-lib" "$clone/r/vesk" > clone-install.log 2>&1 ||
    { cat clone-install.log; echo "r-package.sh: R CMD INSTALL r/vesk failed in a clone" >&2; exit 1; }
  R_LIBS="$out/clone-lib" Rscript -e 'library(vesk); invisible(vesk(lineage ~ . - molecular, data = all_leukemia))' ||
    { echo "r-package.sh: the package installed from a clone does not run" >&2; exit 1; }
  echo "r-package.sh: R CMD INSTALL r/vesk in a clone: installed and ran"
fi

if [ "$install" = 1 ]; then
  R CMD INSTALL "$tarball"
fi

if [ "$fma" = 1 ] && [ "$(uname -m)" != x86_64 ]; then
  echo "r-package.sh: --fma-check needs an x86-64 machine; skipped"
  fma=0
fi
if [ "$fma" = 1 ]; then
  scratch=$out/fma-lib
  rm -rf "$scratch"; mkdir -p "$scratch"
  printf 'CXXFLAGS = -O3 -march=native -mfma\nCXX17FLAGS = -O3 -march=native -mfma\nCFLAGS = -O3 -march=native -mfma\n' > "$out/fma.mk"
  R_MAKEVARS_USER=$out/fma.mk R CMD INSTALL --no-test-load -l "$scratch" "$tarball" > fma-install.log 2>&1 ||
    { cat fma-install.log; exit 1; }
  grep -q -- '-mfma' fma-install.log || { echo "r-package.sh: the FMA build did not use -mfma" >&2; exit 1; }
  fused=$(objdump -d "$scratch/vesk/libs/vesk.so" | grep -Ec '\svf(n)?m(add|sub)(add|sub)?[0-9]{3}' || true)
  echo "r-package.sh: fused multiply-add instructions in the -mfma build: $fused"
  [ "$fused" = 0 ] || { echo "r-package.sh: contraction is not off in the package" >&2; exit 1; }
  R_LIBS="$scratch" Rscript -e \
    'testthat::test_file(commandArgs(TRUE)[1], package = "vesk", load_package = "installed", stop_on_failure = TRUE, reporter = "summary")' \
    "$pkg/tests/testthat/test-library.R"
fi
