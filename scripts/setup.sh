#!/usr/bin/env bash
# Installs the Debian packages that a job needs, skipping those already
# present, and prints one line; apt's full output goes to a log file
# (VESK_SETUP_LOG, default build-logs/apt.log under the repository). Needs
# root (or sudo) only when something is missing.
#
#   scripts/setup.sh [test|demo]    (default: test, everything the test command needs)
set -euo pipefail
root=$(cd "$(dirname "$(readlink -f "$0")")/.." && pwd)
log=${VESK_SETUP_LOG:-$root/build-logs/apt.log}

case ${1:-test} in
  demo) packages=(build-essential cmake python3 python3-numpy python3-pandas python3-matplotlib) ;;
  test) packages=(
          build-essential cmake pkg-config git
          googletest libgtest-dev libbenchmark-dev
          python3 python3-numpy python3-pandas python3-sklearn python3-matplotlib
          python3-pytest python3-hypothesis
          r-base-core r-base-dev r-cran-testthat r-cran-mass r-cran-e1071 r-cran-jsonlite
          r-cran-caret r-cran-broom r-cran-knitr r-cran-rmarkdown pandoc
          r-bioc-biobase r-bioc-summarizedexperiment r-bioc-all r-bioc-multtest
          devscripts qpdf
          python3-scipy python3-anndata
          python3-venv python3-setuptools python3-wheel python3-dask python3-distributed
          valgrind clang libclang-rt-14-dev
          debootstrap
        ) ;;
  *) echo "setup: unknown job '$1' (test or demo)" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all ${#packages[@]} packages present"
  exit 0
fi
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "setup: need root to install: ${missing[*]}" >&2; exit 1; }
  sudo=sudo
fi
mkdir -p "$(dirname "$log")"
echo "setup: installing ${missing[*]} (apt log: $log)"
export DEBIAN_FRONTEND=noninteractive
if ! { $sudo apt-get update && $sudo apt-get install -y --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
  tail -20 "$log" >&2
  echo "setup: apt-get failed, see $log" >&2
  exit 1
fi
