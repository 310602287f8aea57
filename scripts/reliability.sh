#!/bin/bash
# Reliability stages of the library, run one after the other:
#   1. sanitizer build (address, undefined) of the library and the C++
#      tests, run with ctest: no test may fail and no report may appear;
#      once optimised (1) and once unoptimised (1d);
#   2. valgrind memcheck of every C++ test executable: zero errors,
#      leaks included;
#   3. ThreadSanitizer build of the concurrency test;
#   4. the allocation-failure test;
#   5. a bounded fuzz run of every target from the committed corpus
#      (VESK_FUZZ_SECONDS per target, default 60; the targets run side by
#      side).
# Every stage runs even when an earlier one failed; one summary line per
# stage is printed at the end and the exit status is non-zero if any stage
# failed. Build trees and logs go to build-reliability-* under the
# repository (VESK_RELIABILITY_DIR overrides the prefix).
#
#   scripts/reliability.sh [STAGE...]     (default: 1 2 3 4 5)
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
prefix=${VESK_RELIABILITY_DIR:-$root/build-reliability}
seconds=${VESK_FUZZ_SECONDS:-60}
jobs=${VESK_JOBS:-8}
stages=${*:-1 2 3 4 5}
mkdir -p "$prefix-logs"
logs=$prefix-logs
declare -a summary
failed=0

record() {  # record STAGE STATUS DETAIL
  summary+=("stage $1: $2 - $3")
  [ "$2" = PASS ] || failed=1
  echo "== stage $1: $2 - $3"
}

# Tests that load the library into a host process that is not itself
# instrumented (an installed consumer, Python, R): the sanitizer runtime
# must come first in such a process, so they run in the plain build only.
host_tests='^(install_and_find_package|python_package|r_host)$'

# Stage 1 runs twice: optimised (RelWithDebInfo) and unoptimised (Debug),
# where loads whose values go unused stay in the code, so an out-of-bounds
# read that the optimiser removes is still seen.
stage1() {
  local id=$1 type=$2 b=$prefix-asan$3 log=$logs/stage$1.log
  echo "== stage $id: sanitizer build ($type) and ctest ($b)"
  if ! { cmake -S "$root" -B "$b" -DVESK_SANITIZE=ON -DCMAKE_BUILD_TYPE="$type" &&
         cmake --build "$b" -j"$jobs"; } >"$log" 2>&1; then
    record "$id" FAIL "build failed, see $log"; return
  fi
  # Unoptimised, the standard library's inline functions are emitted as weak
  # exported symbols: the check of the exported interface is for the
  # optimised library only.
  local skip=$host_tests
  [ "$type" = Debug ] && skip='^(install_and_find_package|python_package|r_host|exported_symbols)$'
  (cd "$b" && ctest -j"$jobs" --output-on-failure -E "$skip") >>"$log" 2>&1
  local rc=$?
  local line; line=$(grep -E 'tests passed' "$log" | tail -1)
  local reports; reports=$(grep -cE 'runtime error:|ERROR: (Address|Leak|UndefinedBehavior)Sanitizer' \
                             "$log" "$b/Testing/Temporary/LastTest.log" 2>/dev/null |
                           awk -F: '{s += $NF} END {print s + 0}')
  if [ $rc -eq 0 ] && [ "$reports" -eq 0 ]; then
    record "$id" PASS "$line; 0 sanitizer reports"
  else
    grep -E 'runtime error:|ERROR: .*Sanitizer|\(Failed\)|\*\*\*Failed' "$log" | sort -u | head -20
    record "$id" FAIL "${line:-ctest failed}; $reports sanitizer report lines; see $log"
  fi
}

stage2() {
  local b=$prefix-vg log=$logs/stage2.log
  echo "== stage 2: valgrind memcheck of the C++ tests ($b)"
  if ! { cmake -S "$root" -B "$b" -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
         cmake --build "$b" -j"$jobs"; } >"$log" 2>&1; then
    record 2 FAIL "build failed, see $log"; return
  fi
  # Tests that replace the global operator new must keep their own
  # replacement (nouserintercepts); valgrind still sees every block through
  # the malloc and free those replacements call.
  local exe pids=() names=()
  for exe in $(find "$b/tests" -maxdepth 1 -type f -executable -name 'test_*' | sort); do
    local name; name=$(basename "$exe")
    (cd "$b/tests" && valgrind -q --error-exitcode=1 --leak-check=full \
        --soname-synonyms=somalloc=nouserintercepts "$exe" >"$logs/valgrind_$name.log" 2>&1) &
    pids+=($!); names+=("$name")
  done
  local i bad=() ok=0
  for i in "${!pids[@]}"; do
    if wait "${pids[$i]}"; then ok=$((ok + 1)); else bad+=("${names[$i]}"); fi
  done
  local errs; errs=$(cat "$logs"/valgrind_*.log | grep -cE '^==[0-9]+== [A-Z]')
  if [ ${#bad[@]} -eq 0 ] && [ $ok -gt 0 ]; then
    record 2 PASS "$ok test executables, 0 memcheck errors"
  else
    record 2 FAIL "$ok clean, failing: ${bad[*]:-none found}; $errs memcheck lines; see $logs/valgrind_*.log"
  fi
}

stage3() {
  local log=$logs/stage3.log
  echo "== stage 3: ThreadSanitizer build of the concurrency test"
  if "$root/scripts/tsan_concurrency.sh" "$prefix-tsan" >"$log" 2>&1 &&
     ! grep -q 'WARNING: ThreadSanitizer' "$log"; then
    record 3 PASS "$(grep -E '^\[  PASSED  \]' "$log" | tail -1), no race reported"
  else
    grep -E 'WARNING: ThreadSanitizer|FAILED|error' "$log" | head -10
    record 3 FAIL "see $log"
  fi
}

stage4() {
  local log=$logs/stage4.log
  echo "== stage 4: allocation-failure test"
  if "$root/tests/alloc/run.sh" "$prefix-alloc" >"$log" 2>&1; then
    record 4 PASS "$(grep 'allocation points covered' "$log")"
  else
    grep -E 'FAIL|ERROR' "$log" | head -10
    record 4 FAIL "$(grep 'allocation points covered' "$log" || echo 'did not finish'); see $log"
  fi
}

stage5() {
  local b=$prefix-fuzz log=$logs/stage5.log
  echo "== stage 5: fuzzing, ${seconds}s per target ($b)"
  if ! "$root/fuzz/build.sh" "$b" >"$log" 2>&1; then
    record 5 FAIL "build failed, see $log"; return
  fi
  local t pids=() names=()
  mkdir -p "$b/artifacts"
  for t in fuzz_fit fuzz_predict fuzz_select; do
    # New inputs go to a scratch corpus; the committed one is only read.
    local work=$b/corpus-$t
    rm -rf "$work"; mkdir -p "$work"
    "$b/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$b/artifacts/$t-" "$work" "$root/fuzz/corpus/$t" \
      >"$logs/$t.log" 2>&1 &
    pids+=($!); names+=("$t")
  done
  local i bad=() detail=
  for i in "${!pids[@]}"; do
    t=${names[$i]}
    wait "${pids[$i]}" || bad+=("$t")
    local runs; runs=$(grep -oE 'stat::number_of_executed_units: [0-9]+' "$logs/$t.log" | awk '{print $2}')
    local seeds; seeds=$(ls "$root/fuzz/corpus/$t" 2>/dev/null | wc -l)
    local found; found=$(ls "$b/corpus-$t" | wc -l)
    detail="$detail $t: ${runs:-?} runs, $seeds seeds + $found new;"
  done
  if [ ${#bad[@]} -eq 0 ]; then
    detail=${detail# }; record 5 PASS "${detail%;}"
  else
    for t in "${bad[@]}"; do grep -E 'ERROR|property violated|runtime error|SUMMARY' "$logs/$t.log" | head -5; done
    record 5 FAIL "failing: ${bad[*]};${detail} artifacts in $b/artifacts"
  fi
}

start=$(date +%s)
for s in $stages; do
  case $s in
    1) stage1 1 RelWithDebInfo ""; stage1 1d Debug -debug ;;
    2|3|4|5) "stage$s" ;;
    *) echo "unknown stage $s" >&2; exit 2 ;;
  esac
done
echo
echo "reliability summary ($(( $(date +%s) - start ))s, logs in $logs):"
printf '  %s\n' "${summary[@]}"
exit $failed
