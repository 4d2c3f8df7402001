#!/usr/bin/env bash
# Builds the project three ways (plain, AddressSanitizer + UBSan,
# ThreadSanitizer) and runs every test suite in each build.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
jobs=$(nproc)

run_flavour() {
  local name=$1; shift
  local dir="$top/build-ci-$name"
  echo "=== $name build ==="
  cmake -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNVIK_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "=== $name tests ==="
  (cd "$dir" && ctest -j "$jobs" --output-on-failure --timeout 300)
}

run_flavour plain
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_flavour asan -DTARNVIK_SANITIZE=address
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  run_flavour tsan -DTARNVIK_SANITIZE=thread
