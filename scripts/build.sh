#!/usr/bin/env bash
# Configures (CMake preset "release": optimised, tests on) and builds the
# library, the tests and the tools in build/, the test command's tree.
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")/.."
jobs=${VESK_JOBS:-$(nproc 2>/dev/null || echo 2)}
cmake --preset release "$@"
cmake --build build -j "$jobs"
