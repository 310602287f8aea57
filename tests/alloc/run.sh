#!/bin/sh
# Builds and runs the allocation-failure test with AddressSanitizer (and
# its leak checker) and UndefinedBehaviorSanitizer, compiling the library
# sources into the test program so that the replaced global allocation
# operators serve every allocation of the library.
#
#   tests/alloc/run.sh [OUTDIR]    (default: build-alloc under the repository)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${1:-$root/build-alloc}
CXX=${CXX:-g++}
mkdir -p "$out"
# The library's sources, as the top-level CMakeLists.txt lists them.
srcs=$(sed -n '/^add_library(vesk SHARED/,/)/p' "$root/CMakeLists.txt" | grep -o 'src/[^ )]*\.cpp' |
       sed "s|^|$root/|")
[ -n "$srcs" ] || { echo "no library sources found in $root/CMakeLists.txt" >&2; exit 2; }
# shellcheck disable=SC2086
$CXX -std=c++17 -g -O1 -fno-omit-frame-pointer -ffp-contract=off -fno-fast-math \
  -fsanitize=address,undefined -fno-sanitize-recover=all -Wall -Wextra -DVESK_BUILDING \
  -I"$root/src/containers" -I"$root/src/models" -I"$root/src/selection" -I"$root/src/entry" \
  "$here/alloc_failure.cpp" $srcs -o "$out/alloc_failure"
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} "$out/alloc_failure"
