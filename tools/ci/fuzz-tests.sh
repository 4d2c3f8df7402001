#!/usr/bin/env bash
# Builds the libFuzzer targets with Clang and runs each from its seed corpus
# for a short, bounded time (FUZZ_SECONDS each, default 8). A finding fails
# the run and leaves its input in build-ci-fuzz/findings/<target>/.
# FUZZ_BUILD_ONLY=1 builds them only. Longer runs: fuzz/fuzz_long.sh.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
dir=${FUZZ_BUILD_DIR:-$top/build-ci-fuzz}
seconds=${FUZZ_SECONDS:-8}

echo "=== fuzz build ==="
cmake -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNVIK_WERROR=ON -DTARNVIK_FUZZ=ON \
  -DTARNVIK_TESTS=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$dir" -j "$(( $(nproc) < 8 ? $(nproc) : 8 ))" --target $(tr '\n' ' ' < "$dir/fuzzers.txt")
[ "${FUZZ_BUILD_ONLY:-0}" = 1 ] && exit 0

echo "=== fuzz runs (${seconds} s each) ==="
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
while read -r target; do
  [ -n "$target" ] || continue
  name=${target#fuzz_}
  work="$dir/corpus/$name" findings="$dir/findings/$name"
  rm -rf "$work" && mkdir -p "$work" "$findings"
  cp -r "$top/fuzz/corpus/$name/." "$work/" 2>/dev/null || true
  # A call that hangs is a finding too (-timeout, seconds per input).
  if "$dir/bin/$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 -artifact_prefix="$findings/" \
       "$work" >"$dir/$name.log" 2>&1; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$dir/$name.log" | grep -o '[0-9]*$' || echo "?")
    echo "$name: ok, $runs executions"
  else
    echo "$name: FAILED (log $dir/$name.log, input in $findings/)"
    tail -40 "$dir/$name.log"
    status=1
  fi
done < "$dir/fuzzers.txt"
exit $status
