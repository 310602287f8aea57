#!/bin/sh
# Builds the libFuzzer targets with AddressSanitizer and
# UndefinedBehaviorSanitizer, compiling the library sources directly.
#
#   fuzz/build.sh [OUTDIR]     (default: build-fuzz under the repository)
#
# The index checks of the containers stay on (no NDEBUG): an index outside
# a container's shape aborts even when it lands inside the allocation.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
out=${1:-$root/build-fuzz}
CXX=${CXX:-clang++-14}
mkdir -p "$out/obj"

flags="-std=c++17 -g -O1 -fno-omit-frame-pointer -ffp-contract=off -fno-fast-math
  -fsanitize=address,undefined -fno-sanitize-recover=all
  -Wall -Wextra -DVESK_BUILDING
  -I$root/tests -I$root/src/containers -I$root/src/models -I$root/src/selection -I$root/src/entry"

# The library's sources, as the top-level CMakeLists.txt lists them.
srcs=$(sed -n '/^add_library(vesk SHARED/,/)/p' "$root/CMakeLists.txt" | grep -o 'src/[^ )]*\.cpp' |
       sed "s|^|$root/|")
[ -n "$srcs" ] || { echo "no library sources found in $root/CMakeLists.txt" >&2; exit 2; }
objs=
for src in $srcs; do
  obj=$out/obj/$(basename "$src" .cpp).o
  # shellcheck disable=SC2086
  $CXX $flags -fsanitize=fuzzer-no-link -c "$src" -o "$obj"
  objs="$objs $obj"
done

for target in fuzz_fit fuzz_predict fuzz_select; do
  # shellcheck disable=SC2086
  $CXX $flags -fsanitize=fuzzer "$here/$target.cpp" $objs -o "$out/$target"
  echo "built $out/$target"
done
