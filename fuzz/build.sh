#!/bin/sh
# Configures (CMake preset "fuzz": clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, container index checks on) and builds the
# libFuzzer targets fuzz_fit, fuzz_predict and fuzz_select in OUTDIR.
#
#   fuzz/build.sh [OUTDIR [CMAKE-ARGS...]]   (default: build-fuzz under the repository)
#
# CMAKE-ARGS go to the configure step, e.g. -DCMAKE_CXX_COMPILER=clang++-15.
set -eu
root=$(cd "$(dirname "$(readlink -f "$0")")/.." && pwd)
out=${1:-$root/build-fuzz}
[ $# -gt 0 ] && shift
cmake -S "$root" --preset fuzz -B "$out" "$@"
cmake --build "$out" -j "${VESK_JOBS:-4}" --target fuzz_fit fuzz_predict fuzz_select
