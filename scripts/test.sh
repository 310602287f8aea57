#!/usr/bin/env bash
# Sets up, builds and runs every test: the C++ tests, the Python and R host
# tests (all through CTest), then the reliability stages (sanitizers,
# valgrind, allocation failure, bounded fuzzing).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
(cd build && ctest --output-on-failure -j "$(nproc 2>/dev/null || echo 2)")
if [ -x scripts/reliability.sh ] && [ "${VESK_SKIP_RELIABILITY:-0}" != 1 ]; then
  scripts/reliability.sh
fi
echo "all tests passed"
