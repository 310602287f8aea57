#!/bin/sh
# ThreadSanitizer build and run of tests/test_concurrency.cpp: the library
# sources and the test are compiled with -fsanitize=thread and linked with
# GoogleTest; any reported race fails the run (halt_on_error).
#
#   scripts/tsan_concurrency.sh [OUTDIR]   (default: build-tsan under the repository)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build-tsan}
CXX=${CXX:-clang++-14}
mkdir -p "$out"
# The library's sources, as the top-level CMakeLists.txt lists them.
srcs=$(sed -n '/^add_library(vesk SHARED/,/)/p' "$root/CMakeLists.txt" | grep -o 'src/[^ )]*\.cpp' |
       sed "s|^|$root/|")
[ -n "$srcs" ] || { echo "no library sources found in $root/CMakeLists.txt" >&2; exit 2; }
# shellcheck disable=SC2086
$CXX -std=c++17 -g -O1 -pthread -fsanitize=thread -ffp-contract=off -fno-fast-math \
  -Wall -Wextra -DVESK_BUILDING \
  -I"$root/src/containers" -I"$root/src/models" -I"$root/src/selection" -I"$root/src/entry" \
  "$root/tests/test_concurrency.cpp" $srcs -lgtest_main -lgtest -o "$out/test_concurrency"
TSAN_OPTIONS="halt_on_error=1 exitcode=66 ${TSAN_OPTIONS:-}" "$out/test_concurrency"
