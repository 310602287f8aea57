#!/usr/bin/env bash
# Assembles the R package from r/vesk and the library's C++ sources under
# src/, builds its source tarball with R CMD build and, with --check, runs
# R CMD check --no-manual on it.
#
# Usage: scripts/r-package.sh [--check] [--install] [--fma-check] [--lib PATH] [--cli PATH] [--out DIR]
#   --check      R CMD check --no-manual the tarball; fails on an ERROR or a WARNING
#   --install    R CMD INSTALL the tarball into R's default library
#   --fma-check  also install with -O3 -march=native -mfma into a scratch library,
#                prove that the compiled package holds no fused multiply-add, and
#                run the bit-identity tests against it
#   --lib PATH   libvesk.so to compare with, bit for bit (VESK_LIBRARY for the tests)
#   --cli PATH   bin/vesk, the command line to compare with (VESK_CLI for the tests)
#   --out DIR    build directory (default build-r)
#
# Every copied .cpp starts with a pragma that keeps floating-point contraction
# off, whatever flags R's toolchain (or ~/.R/Makevars) passes: a Makevars flag
# would be non-portable, and contraction would change the results.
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
command -v R >/dev/null || { echo "r-package.sh: R not found (apt-get install r-base-dev)" >&2; exit 2; }

pkg=$out/vesk
rm -rf "$pkg"
mkdir -p "$out"
cp -R "$root/r/vesk" "$pkg"

# The library's sources, in their directories: the package's Makevars lists
# their objects and puts every source directory on the include path, as the
# CMake build does.
pragma='#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif'
objects=init.o
while IFS= read -r -d '' file; do
  rel=${file#"$root/src/"}
  mkdir -p "$pkg/src/$(dirname "$rel")"
  case $rel in
    *.cpp)
      { printf '%s\n#line 1 "%s"\n' "$pragma" "$rel"; cat "$file"; } > "$pkg/src/$rel"
      objects="$objects ${rel%.cpp}.o" ;;
    *) cp "$file" "$pkg/src/$rel" ;;
  esac
done < <(find "$root/src" -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)
includes=$(cd "$root/src" && find . -name '*.h' -printf '%h\n' | sort -u | sed 's|^\./|-I|' | tr '\n' ' ')
cat > "$pkg/src/Makevars" <<MAKEVARS
# Written by scripts/r-package.sh. Every library source starts with a pragma
# that keeps floating-point contraction off.
CXX_STD = CXX17
PKG_CPPFLAGS = -DVESK_BUILDING $includes
# Hidden by default, as in the CMake build: the entry points and R_init_vesk
# are marked visible in the sources.
PKG_CFLAGS = \$(C_VISIBILITY)
PKG_CXXFLAGS = \$(CXX_VISIBILITY)
OBJECTS = $objects
MAKEVARS

cd "$out"
rm -f vesk_*.tar.gz
R CMD build --no-manual --no-build-vignettes vesk
tarball=$(ls vesk_*.tar.gz)
echo "r-package.sh: built $out/$tarball"

if [ "$check" = 1 ]; then
  rm -rf vesk.Rcheck
  R CMD check --no-manual "$tarball" | tee check.log
  if grep -Eq '^Status: .*(ERROR|WARNING)' check.log; then
    echo "r-package.sh: R CMD check reported an ERROR or a WARNING" >&2
    exit 1
  fi
  grep -q '^Status: ' check.log || { echo "r-package.sh: R CMD check did not finish" >&2; exit 1; }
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
