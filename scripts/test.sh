#!/usr/bin/env bash
# The test command.
#
#   scripts/test.sh           every test: sets up the packages, builds in
#                             build/ with the tests on, runs all of CTest (the
#                             C++ tests, the Python and R host tests, the
#                             install tests), then the reliability stages
#                             (sanitizers, valgrind, ThreadSanitizer,
#                             allocation failure, bounded fuzzing); the
#                             fresh-root stage (scripts/fresh_root.sh: the
#                             demo and the manuals' snippets on a new minimal
#                             Debian root) runs side by side with them.
#   scripts/test.sh --quick   the developer's loop: builds, runs the C++ tests
#                             (ctest -L unit) and pytest without the tests
#                             marked slow; no set-up, no other stage.
#
# VESK_FRESH_ROOT=0 skips the fresh-root stage, VESK_SKIP_RELIABILITY=1 the
# reliability stages; a reliability stage whose tools are missing is
# skipped too. The summary at the end gives each stage's wall time and
# PASS, FAIL or SKIP (with the reason); the exit status is non-zero when a
# stage failed. docs/testing.md describes the stages and their durations.
set -uo pipefail
cd "$(dirname "$(readlink -f "$0")")/.."
quick=0
case ${1:-} in
  "") ;;
  --quick) quick=1 ;;
  -h|--help) sed -n '2,21p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  *) echo "test: unknown option $1 (scripts/test.sh [--quick])" >&2; exit 2 ;;
esac
cores=$(nproc 2>/dev/null || echo 2)
export VESK_JOBS=${VESK_JOBS:-$cores}
mkdir -p build-logs
# Every temporary file of the tests (pytest's folders, Dask's locks and
# spill files) goes under build-logs/tmp, removed at the end; no byte code
# is written into the tree.
scratch=$PWD/build-logs/tmp
rm -rf "$scratch" && mkdir -p "$scratch"
export TMPDIR=$scratch TEMP=$scratch TMP=$scratch PYTHONDONTWRITEBYTECODE=1
trap 'rm -rf "$scratch"' EXIT
summary=()
failed=0
start=$(date +%s)

line() {  # line NAME SECONDS VERDICT: one summary line
  summary+=("$(printf '%-12s %5s s  %s' "$1" "$2" "$3")")
}
timed() {  # timed NAME COMMAND...: runs COMMAND, records its status and wall time
  local name=$1 t0 rc; shift; t0=$(date +%s)
  "$@"; rc=$?
  line "$name" $(( $(date +%s) - t0 )) "$([ $rc -eq 0 ] && echo PASS || echo FAIL)"
  [ $rc -eq 0 ] || failed=1
  return $rc
}
skipped() {  # skipped NAME REASON: a stage that did not run
  line "$1" - "SKIP ($2)"
}
python=/usr/bin/python3
[ -x "$python" ] || python=python3

finish() {
  echo
  echo "test command$([ $quick = 1 ] && echo " --quick"): $(( $(date +%s) - start )) s wall on $cores cores"
  printf '  %s\n' "${summary[@]}"
  if [ $failed -ne 0 ]; then
    echo "some tests FAILED"
    exit 1
  fi
  local skips; skips=$(printf '%s\n' "${summary[@]}" | grep -c 'SKIP')
  if [ "$skips" -gt 0 ]; then
    echo "all tests that ran passed; $skips skipped (SKIP above)"
  else
    echo "all tests passed"
  fi
  exit 0
}

if [ $quick = 1 ]; then
  skipped setup "--quick; scripts/setup.sh test installs the packages"
  if timed build scripts/build.sh; then
    timed unit bash -c "cd build && ctest --output-on-failure -j $VESK_JOBS -L unit"
    timed pytest env VESK_LIBRARY="$PWD/build/libvesk.so" "$python" -m pytest tests/python \
      -q -p no:cacheprovider -m "not slow"
  fi
  skipped "slow tests" "--quick: the slow pytest tests and the python, r, install labels"
  skipped reliability --quick
  skipped "fresh root" --quick
  finish
fi

timed setup scripts/setup.sh test || finish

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

if [ "${VESK_SKIP_RELIABILITY:-0}" = 1 ]; then
  skipped reliability "VESK_SKIP_RELIABILITY=1"
elif [ ! -x scripts/reliability.sh ]; then
  skipped reliability "scripts/reliability.sh is missing"
else
  # Stages whose tools are missing are left out and reported as skipped.
  stages=() absent=()
  for s in 1 2 3 4 5; do
    case $s in
      2) tool=valgrind ;;
      3|5) tool=clang++ ;;
      *) tool= ;;
    esac
    if [ -n "$tool" ] && ! command -v "$tool" >/dev/null; then
      absent+=("  stage $s: SKIP - $tool is not installed")
    else
      stages+=("$s")
    fi
  done
  timed reliability scripts/reliability.sh "${stages[@]}"
  for f in "${VESK_RELIABILITY_DIR:-build-reliability}"-logs/summary-*; do
    [ -f "$f" ] && summary+=("  $(cat "$f")")
  done
  [ ${#absent[@]} -eq 0 ] || summary+=("${absent[@]}")
fi

if [ -n "$fresh_pid" ]; then
  wait "$fresh_pid"
  cat build-logs/fresh-root.log
  read -r secs rc <build-logs/fresh-root.status
  case $rc in
    0) line "fresh root" "$secs" "PASS (side by side)" ;;
    77) skipped "fresh root" "$(sed -n 's/^fresh root: skipped - //p' build-logs/fresh-root.log | tail -1)" ;;
    *) line "fresh root" "$secs" "FAIL (side by side)"; failed=1 ;;
  esac
else
  skipped "fresh root" "VESK_FRESH_ROOT=0"
fi

finish
