#!/bin/bash
# Reliability stages of the library:
#   1. sanitizer build (address, undefined; CMake preset "asan") of the
#      library and the C++ tests, run with ctest: no test may fail and no
#      report may appear; once optimised (1) and once unoptimised (1d,
#      preset "asan-debug");
#   2. valgrind memcheck of every C++ test executable (preset "valgrind"):
#      zero errors, leaks included;
#   3. ThreadSanitizer build of the concurrency test (preset "tsan");
#   4. the allocation-failure test, built in stage 1's sanitizer build;
#   5. a bounded fuzz run of every target from the committed corpus
#      (preset "fuzz"; VESK_FUZZ_SECONDS per target, default 60; the
#      targets run side by side, as many at a time as there are cores).
# All builds run side by side first, then the stages' runs, then the fuzz
# run alone (it is bounded by time, so it gets the cores to itself). Every
# stage runs even when an earlier one failed; one summary line per stage,
# with the wall times of its build and of its run (builds side by side
# overlap), is printed at the end and the exit status is non-zero
# if any stage failed. Build trees and logs go to build-reliability-* under
# the repository (VESK_RELIABILITY_DIR overrides the prefix).
#
#   scripts/reliability.sh [STAGE...]     (default: 1 2 3 4 5)
set -u
root=$(cd "$(dirname "$(readlink -f "$0")")/.." && pwd)
prefix=${VESK_RELIABILITY_DIR:-$root/build-reliability}
seconds=${VESK_FUZZ_SECONDS:-60}
cores=$(nproc 2>/dev/null || echo 2)
jobs=${VESK_JOBS:-$cores}
export VESK_JOBS=$jobs
stages=${*:-1 2 3 4 5}
logs=$prefix-logs
rm -rf "$logs"; mkdir -p "$logs"

# Tests that load the library into a host process that is not itself
# instrumented (an installed consumer, Python, R): the sanitizer runtime
# must come first in such a process, so they run in the plain build only.
host_tests='^(install_and_find_package|python_package|r_host)$'

now() { date +%s; }

record() {  # record STAGE STATUS BUILD-SECONDS RUN-SECONDS DETAIL
  local line="stage $1: $2 (build $3 s, run $4 s) - $5"
  echo "$line" >"$logs/summary-$1"
  echo "== $line"
}

# build NAME PRESET DIR [TARGET...]: configure and build, log to build-NAME.log,
# the exit status to build-NAME.rc and the seconds taken to build-NAME.time.
build() {
  local name=$1 preset=$2 dir=$3 t0; shift 3; t0=$(now)
  local targets=(); [ $# -gt 0 ] && targets=(--target "$@")
  { cmake -S "$root" --preset "$preset" -B "$dir" && cmake --build "$dir" -j"$jobs" "${targets[@]}"; } \
    >"$logs/build-$name.log" 2>&1
  echo $? >"$logs/build-$name.rc"
  echo $(( $(now) - t0 )) >"$logs/build-$name.time"
}
built() { [ "$(cat "$logs/build-$1.rc" 2>/dev/null)" = 0 ]; }
build_time() { cat "$logs/build-$1.time" 2>/dev/null || echo 0; }

# Stage 1: optimised (preset asan) and unoptimised (asan-debug), where loads
# whose values go unused stay in the code, so an out-of-bounds read that the
# optimiser removes is still seen.
stage1() {
  local id=$1 name=$2 b=$3 log=$logs/stage$1.log t0; t0=$(now)
  if ! built "$name"; then
    record "$id" FAIL "$(build_time "$name")" 0 "build failed, see $logs/build-$name.log"; return
  fi
  # Unoptimised, the standard library's inline functions are emitted as weak
  # exported symbols: the check of the exported interface is for the
  # optimised library only.
  local skip=$host_tests
  [ "$id" = 1d ] && skip='^(install_and_find_package|python_package|r_host|exported_symbols)$'
  (cd "$b" && ctest -j"$jobs" --output-on-failure -E "$skip") >"$log" 2>&1
  local rc=$?
  local line; line=$(grep -E 'tests passed' "$log" | tail -1)
  local reports; reports=$(grep -cE 'runtime error:|ERROR: (Address|Leak|UndefinedBehavior)Sanitizer' \
                             "$log" "$b/Testing/Temporary/LastTest.log" 2>/dev/null |
                           awk -F: '{s += $NF} END {print s + 0}')
  local secs="$(build_time "$name") $(( $(now) - t0 ))"
  if [ $rc -eq 0 ] && [ "$reports" -eq 0 ]; then
    record "$id" PASS $secs "$line; 0 sanitizer reports"
  else
    grep -E 'runtime error:|ERROR: .*Sanitizer|\(Failed\)|\*\*\*Failed' "$log" | sort -u | head -20
    record "$id" FAIL $secs "${line:-ctest failed}; $reports sanitizer report lines; see $log"
  fi
}

stage2() {
  local b=$prefix-vg t0; t0=$(now)
  if ! built vg; then
    record 2 FAIL "$(build_time vg)" 0 "build failed, see $logs/build-vg.log"; return
  fi
  # Tests that replace the global operator new must keep their own
  # replacement (nouserintercepts); valgrind still sees every block through
  # the malloc and free those replacements call. The longest run starts first.
  local exe pids=() names=()
  for exe in $(find "$b/tests" -maxdepth 1 -type f -executable -name 'test_*' | sort -r); do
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
  local secs="$(build_time vg) $(( $(now) - t0 ))"
  if [ ${#bad[@]} -eq 0 ] && [ $ok -gt 0 ]; then
    record 2 PASS $secs "$ok test executables, 0 memcheck errors"
  else
    record 2 FAIL $secs "$ok clean, failing: ${bad[*]:-none found}; $errs memcheck lines; see $logs/valgrind_*.log"
  fi
}

stage3() {
  local log=$logs/stage3.log t0; t0=$(now)
  if ! built tsan; then
    record 3 FAIL "$(build_time tsan)" 0 "build failed, see $logs/build-tsan.log"; return
  fi
  local ok=0
  "$root/scripts/tsan_concurrency.sh" "$prefix-tsan" >"$log" 2>&1 &&
    ! grep -q 'WARNING: ThreadSanitizer' "$log" && ok=1
  local secs="$(build_time tsan) $(( $(now) - t0 ))"
  if [ $ok = 1 ]; then
    record 3 PASS $secs "$(grep -E '^\[  PASSED  \]' "$log" | tail -1), no race reported"
  else
    grep -E 'WARNING: ThreadSanitizer|FAILED|error' "$log" | head -10
    record 3 FAIL $secs "see $log"
  fi
}

stage4() {
  local log=$logs/stage4.log t0; t0=$(now)
  if ! built asan; then
    record 4 FAIL "$(build_time asan)" 0 "build failed, see $logs/build-asan.log"; return
  fi
  local ok=0
  "$root/tests/alloc/run.sh" "$prefix-asan" >"$log" 2>&1 && ok=1
  local secs="0 $(( $(now) - t0 ))"
  if [ $ok = 1 ]; then
    record 4 PASS $secs "$(grep 'allocation points covered' "$log") (built in stage 1's tree)"
  else
    grep -E 'FAIL|ERROR' "$log" | head -10
    record 4 FAIL $secs "$(grep 'allocation points covered' "$log" || echo 'did not finish'); see $log"
  fi
}

stage5() {
  local b=$prefix-fuzz t0; t0=$(now)
  if ! built fuzz; then
    record 5 FAIL "$(build_time fuzz)" 0 "build failed, see $logs/build-fuzz.log"; return
  fi
  local t names=() i bad=() detail=
  mkdir -p "$b/artifacts"
  local batch=() rcs=()
  for t in fuzz_fit fuzz_predict fuzz_select; do
    # New inputs go to a scratch corpus; the committed one is only read.
    local work=$b/corpus-$t
    rm -rf "$work"; mkdir -p "$work"
    "$b/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$b/artifacts/$t-" "$work" "$root/fuzz/corpus/$t" \
      >"$logs/$t.log" 2>&1 &
    batch+=($!); names+=("$t")
    # No more targets at a time than there are cores: each gets one.
    if [ ${#batch[@]} -ge "$cores" ] || [ $t = fuzz_select ]; then
      for i in "${batch[@]}"; do wait "$i"; rcs+=($?); done
      batch=()
    fi
  done
  for i in "${!names[@]}"; do
    t=${names[$i]}
    [ "${rcs[$i]}" = 0 ] || bad+=("$t")
    local runs; runs=$(grep -oE 'stat::number_of_executed_units: [0-9]+' "$logs/$t.log" | awk '{print $2}')
    local seeds; seeds=$(ls "$root/fuzz/corpus/$t" 2>/dev/null | wc -l)
    local found; found=$(ls "$b/corpus-$t" | wc -l)
    detail="$detail $t: ${runs:-?} runs, $seeds seeds + $found new;"
  done
  local secs="$(build_time fuzz) $(( $(now) - t0 ))"
  if [ ${#bad[@]} -eq 0 ]; then
    detail=${detail# }; record 5 PASS $secs "${detail%;}"
  else
    for t in "${bad[@]}"; do grep -E 'ERROR|property violated|runtime error|SUMMARY' "$logs/$t.log" | head -5; done
    record 5 FAIL $secs "failing: ${bad[*]};${detail} artifacts in $b/artifacts"
  fi
}

for s in $stages; do
  case $s in 1|2|3|4|5) ;; *) echo "unknown stage $s" >&2; exit 2 ;; esac
done
has() { [[ " $stages " == *" $1 "* ]]; }

start=$(now)
echo "== reliability: building (logs in $logs)"
pids=()
if has 1 || has 4; then build asan asan "$prefix-asan" & pids+=($!); fi
if has 1; then build asan-debug asan-debug "$prefix-asan-debug" & pids+=($!); fi
if has 2; then build vg valgrind "$prefix-vg" & pids+=($!); fi
if has 3; then build tsan tsan "$prefix-tsan" test_concurrency & pids+=($!); fi
if has 5; then build fuzz fuzz "$prefix-fuzz" fuzz_fit fuzz_predict fuzz_select & pids+=($!); fi
wait "${pids[@]}"

pids=()
if has 1; then
  stage1 1 asan "$prefix-asan" & pids+=($!)
  stage1 1d asan-debug "$prefix-asan-debug" & pids+=($!)
fi
if has 2; then stage2 & pids+=($!); fi
if has 3; then stage3 & pids+=($!); fi
if has 4; then stage4 & pids+=($!); fi
wait "${pids[@]}"
if has 5; then stage5; fi

echo
echo "reliability summary ($(( $(now) - start )) s wall, $cores cores, logs in $logs):"
failed=0
for s in 1 1d 2 3 4 5; do
  f=$logs/summary-$s
  [ -f "$f" ] || continue
  sed 's/^/  /' "$f"
  grep -q '^stage [^:]*: PASS' "$f" || failed=1
done
exit $failed
