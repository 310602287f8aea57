#!/usr/bin/env bash
# Sets up, builds and runs every test: the C++ tests, the Python and R host
# tests (all through CTest, in build/, configured with the tests on), then
# the reliability stages (sanitizers, valgrind, ThreadSanitizer, allocation
# failure, bounded fuzzing). The fresh-root stage (scripts/fresh_root.sh:
# the demo and the README's snippets on a new minimal Debian root) runs side
# by side with them; VESK_FRESH_ROOT=0 skips it, VESK_SKIP_RELIABILITY=1 the
# reliability stages. Prints each stage's wall time at the end.
set -uo pipefail
cd "$(dirname "$0")/.."
cores=$(nproc 2>/dev/null || echo 2)
export VESK_JOBS=${VESK_JOBS:-$cores}
mkdir -p build-logs
summary=()
failed=0
start=$(date +%s)

timed() {  # timed NAME COMMAND...: runs COMMAND, records its status and wall time
  local name=$1 t0 rc; shift; t0=$(date +%s)
  "$@"; rc=$?
  local line; line=$(printf '%-12s %5d s  %s' "$name" $(( $(date +%s) - t0 )) "$([ $rc -eq 0 ] && echo PASS || echo FAIL)")
  summary+=("$line")
  [ $rc -eq 0 ] || failed=1
  return $rc
}

timed setup scripts/setup.sh test || exit 1

fresh_pid=
if [ "${VESK_FRESH_ROOT:-1}" != 0 ]; then
  echo "== fresh root: running side by side (log: build-logs/fresh-root.log)"
  ( t0=$(date +%s); scripts/fresh_root.sh >build-logs/fresh-root.log 2>&1; rc=$?
    echo "$(( $(date +%s) - t0 )) $rc" >build-logs/fresh-root.status ) &
  fresh_pid=$!
fi

if timed build scripts/build.sh; then
  timed ctest bash -c "cd build && ctest --output-on-failure -j $VESK_JOBS"
fi
if [ -x scripts/reliability.sh ] && [ "${VESK_SKIP_RELIABILITY:-0}" != 1 ]; then
  timed reliability scripts/reliability.sh
  for f in "${VESK_RELIABILITY_DIR:-build-reliability}"-logs/summary-*; do
    [ -f "$f" ] && summary+=("  $(cat "$f")")
  done
fi

if [ -n "$fresh_pid" ]; then
  wait "$fresh_pid"
  cat build-logs/fresh-root.log
  read -r secs rc <build-logs/fresh-root.status
  summary+=("$(printf '%-12s %5d s  %s' "fresh root" "$secs" "$([ "$rc" -eq 0 ] && echo PASS || echo FAIL) (side by side)")")
  [ "$rc" -eq 0 ] || failed=1
fi

echo
echo "test command: $(( $(date +%s) - start )) s wall on $cores cores"
printf '  %s\n' "${summary[@]}"
if [ $failed -ne 0 ]; then
  echo "some tests FAILED"
  exit 1
fi
echo "all tests passed"
