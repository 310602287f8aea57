#!/usr/bin/env bash
# Sets up, builds and runs the main job: forward selection on the bundled
# leukemia data, with cross-validation and a plot. Installs only what the
# demo needs and builds only the library, in build-demo/ (CMake preset
# "demo"; the build log is build-demo/build.log).
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")/.."
scripts/setup.sh demo
log=build-demo/build.log
# A checkout that cannot be written cannot be built: say so, rather than run
# whatever library an earlier build left there.
if ! mkdir -p build-demo 2>/dev/null || ! touch "$log" 2>/dev/null; then
  echo "demo: cannot write $PWD/build-demo (the checkout is read-only for $(id -un)); run it in a writable clone" >&2
  exit 1
fi
if ! { cmake --preset demo && cmake --build build-demo -j "${VESK_JOBS:-$(nproc 2>/dev/null || echo 2)}"; } >"$log" 2>&1; then
  tail -30 "$log" >&2
  echo "demo: the library did not build, see $log" >&2
  exit 1
fi
echo "build: build-demo/libvesk.so (log: $log)"
VESK_LIBRARY=$PWD/build-demo/libvesk.so exec bin/vesk demo "$@"
