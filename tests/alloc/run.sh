#!/bin/sh
# Builds the allocation-failure test in the sanitizer build (CMake preset
# "asan": AddressSanitizer with its leak checker, UndefinedBehaviorSanitizer)
# and runs it. The test program holds the library's objects, so its replaced
# global allocation operators serve every allocation of the library.
#
#   tests/alloc/run.sh [BUILDDIR [CMAKE-ARGS...]]   (default: build-asan under the repository;
#   configured with CMAKE-ARGS unless it is already configured)
set -eu
root=$(cd "$(dirname "$(readlink -f "$0")")/../.." && pwd)
out=${1:-$root/build-asan}
[ $# -gt 0 ] && shift
# An existing build (the reliability stages' own) is reused as configured.
[ -f "$out/CMakeCache.txt" ] || cmake -S "$root" --preset asan -B "$out" "$@" >/dev/null
cmake --build "$out" -j "${VESK_JOBS:-4}" --target alloc_failure
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} "$out/tests/alloc/alloc_failure"
