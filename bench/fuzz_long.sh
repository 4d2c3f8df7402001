#!/usr/bin/env bash
# Runs every fuzz target for a long time (FUZZ_SECONDS each, default 600)
# and prints executions per second and in total beside the goal of ten
# million executions per target.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${FUZZ_BUILD_DIR:-$top/build-fuzz-long}
export FUZZ_BUILD_DIR=$dir FUZZ_SECONDS=${FUZZ_SECONDS:-600}
bash "$top/tools/ci/fuzz-tests.sh" >/dev/null || { echo "a target found something: see $dir/findings/"; exit 1; }
printf '%-24s %14s %12s   %s\n' target executions "exec/s" "goal: 10 000 000 executions"
while read -r target; do
  [ -n "$target" ] || continue
  name=${target#fuzz_}
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$dir/$name.log" | grep -o '[0-9]*$')
  rate=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$dir/$name.log" | grep -o '[0-9]*$')
  verdict=$([ "$runs" -ge 10000000 ] && echo met || echo "not met")
  printf '%-24s %14s %12s   %s\n' "$name" "$runs" "$rate" "$verdict"
done < "$dir/fuzzers.txt"
