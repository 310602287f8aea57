#!/bin/sh
# ThreadSanitizer build (CMake preset "tsan", clang) and run of
# tests/test_concurrency.cpp; any reported race fails the run
# (halt_on_error).
#
#   scripts/tsan_concurrency.sh [BUILDDIR [CMAKE-ARGS...]]   (default: build-tsan under the repository;
#   configured with CMAKE-ARGS unless it is already configured)
set -eu
root=$(cd "$(dirname "$(readlink -f "$0")")/.." && pwd)
out=${1:-$root/build-tsan}
[ $# -gt 0 ] && shift
# An existing build (the reliability stages' own) is reused as configured.
[ -f "$out/CMakeCache.txt" ] || cmake -S "$root" --preset tsan -B "$out" "$@" >/dev/null
cmake --build "$out" -j "${VESK_JOBS:-4}" --target test_concurrency
TSAN_OPTIONS="halt_on_error=1 exitcode=66 ${TSAN_OPTIONS:-}" "$out/tests/test_concurrency"
