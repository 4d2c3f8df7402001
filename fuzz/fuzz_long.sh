#!/usr/bin/env bash
# Runs every fuzz target long: FUZZ_JOBS processes at once per target (default
# the machine's cores) sharing one corpus, until the goal of ten million
# executions per target is reached or FUZZ_SECONDS (default 600) have passed.
# Prints each target's executions and rate beside the goal. A finding stops
# the run and leaves its input in the build's findings/<target>/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${FUZZ_BUILD_DIR:-$top/build-fuzz-long}
seconds=${FUZZ_SECONDS:-600}
jobs=${FUZZ_JOBS:-$(nproc)}
goal=10000000
FUZZ_BUILD_DIR=$dir FUZZ_BUILD_ONLY=1 bash "$top/tools/ci/fuzz-tests.sh" >/dev/null
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

printf '%-18s %12s %10s %8s %6s   %s\n' target executions "exec/s" seconds jobs "goal: $goal executions"
status=0
while read -r target; do
  [ -n "$target" ] || continue
  name=${target#fuzz_}
  work="$dir/long/$name" findings="$dir/findings/$name"
  rm -rf "$work" && mkdir -p "$work/corpus" "$findings"
  cp -r "$top/fuzz/corpus/$name/." "$work/corpus/" 2>/dev/null || true
  start=$(date +%s%N)
  # Each job stops at its share of the goal or at the time limit; the jobs
  # write their logs (fuzz-<n>.log) in the target's folder.
  (cd "$work" && "$dir/bin/$target" -jobs="$jobs" -workers="$jobs" -runs=$(( (goal + jobs - 1) / jobs )) \
     -max_total_time="$seconds" -timeout=10 -print_final_stats=1 -artifact_prefix="$findings/" corpus \
     >/dev/null 2>&1) || true
  elapsed=$(awk -v a="$start" -v b="$(date +%s%N)" 'BEGIN { print (b - a) / 1e9 }')
  runs=0
  for log in "$work"/fuzz-*.log; do
    n=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo 0)
    runs=$(( runs + n ))
  done
  if ls "$findings"/* >/dev/null 2>&1; then
    verdict="FINDING in $findings/"; status=1
  elif [ "$runs" -ge "$goal" ]; then verdict=met; else verdict="not met"; fi
  printf '%-18s %12s %10.0f %8.0f %6s   %s\n' "$name" "$runs" "$(awk -v r="$runs" -v e="$elapsed" 'BEGIN { print r / e }')" "$elapsed" "$jobs" "$verdict"
done < "$dir/fuzzers.txt"
exit $status
