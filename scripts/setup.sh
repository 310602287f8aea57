#!/usr/bin/env bash
# Installs the Debian packages that building, the tests and the demo need,
# skipping those already present. Needs root (or sudo) only when something
# is missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  googletest libgtest-dev libbenchmark-dev
  python3 python3-numpy python3-pandas python3-sklearn python3-matplotlib
  python3-pytest python3-hypothesis
  r-base-core r-base-dev r-cran-testthat r-cran-mass r-cran-e1071 r-cran-jsonlite
  valgrind clang libclang-rt-14-dev
)
[ "${VESK_SETUP_MINIMAL:-0}" = 1 ] && packages=(build-essential cmake python3 python3-numpy python3-pandas python3-matplotlib)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi
echo "setup: installing ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "setup: need root to install: ${missing[*]}" >&2; exit 1; }
  sudo=sudo
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
