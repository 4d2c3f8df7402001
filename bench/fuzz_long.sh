#!/usr/bin/env bash
# Runs every fuzz target for a long time: FUZZ_JOBS processes per target
# (default 4, sharing one corpus) for FUZZ_SECONDS each (default 600), one
# target after another, and prints the executions in total and per second
# beside the goal of ten million executions per target. A finding (crash,
# failed check, leak, hang) fails the run and leaves its input in
# $FUZZ_BUILD_DIR/long/<target>/. FUZZ_MERGE=1 then folds what the runs
# found into the seed corpora of the tree (fuzz/corpus/<target>/), minimised.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${FUZZ_BUILD_DIR:-$top/build-fuzz-long}
seconds=${FUZZ_SECONDS:-600}
jobs=${FUZZ_JOBS:-4}
goal=10000000

cmake -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNVIK_WERROR=ON -DTARNVIK_FUZZ=ON \
  -DTARNVIK_TESTS=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$dir" -j "$(( $(nproc) < 8 ? $(nproc) : 8 ))" --target $(tr '\n' ' ' < "$dir/fuzzers.txt") >/dev/null

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
printf '%-20s %6s %14s %12s %14s   %s\n' target jobs executions "exec/s" "exec/s/job" "goal: 10 000 000 executions"
while read -r target; do
  [ -n "$target" ] || continue
  name=${target#fuzz_}
  run="$dir/long/$name"
  rm -rf "$run" && mkdir -p "$run/corpus"
  cp -r "$top/fuzz/corpus/$name/." "$run/corpus/" 2>/dev/null || true
  (cd "$run" && "$dir/bin/$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
     -jobs="$jobs" -workers="$jobs" -artifact_prefix="$run/" corpus >/dev/null 2>&1) || true
  runs=$(cat "$run"/fuzz-*.log | grep -o 'stat::number_of_executed_units: *[0-9]*' | grep -o '[0-9]*$' |
         awk '{s += $1} END {print s + 0}')
  rate=$((runs / seconds))
  findings=$(find "$run" -maxdepth 1 \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  verdict=$([ "$runs" -ge "$goal" ] && echo met || echo "not met")
  [ "$findings" -eq 0 ] || { verdict="$verdict, $findings finding(s) in $run/"; status=1; }
  printf '%-20s %6s %14s %12s %14s   %s\n' "$name" "$jobs" "$runs" "$rate" "$((rate / jobs))" "$verdict"
  if [ "${FUZZ_MERGE:-0}" = 1 ] && [ "$findings" -eq 0 ]; then
    mkdir -p "$run/merged"
    "$dir/bin/$target" -merge=1 "$run/merged" "$top/fuzz/corpus/$name" "$run/corpus" >/dev/null 2>&1
    rm -rf "$top/fuzz/corpus/$name" && mv "$run/merged" "$top/fuzz/corpus/$name"
  fi
done < "$dir/fuzzers.txt"
exit $status
