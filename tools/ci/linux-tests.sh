#!/usr/bin/env bash
# Builds the project three ways (plain, AddressSanitizer + UBSan,
# ThreadSanitizer) and runs every test suite in each build; the master's
# suites also on the driver without the reception signal.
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
# The master's suites once more on the driver without the reception signal:
# the receive thread's plain pass every millisecond, as on a board maker's
# driver.
echo "=== plain tests on the driver without the reception signal ==="
plain_driver="$top/build-ci-plain/bin/plain-driver"
(cd "$top/build-ci-plain" && LD_LIBRARY_PATH="$plain_driver" ldd bin/master_tests | grep -q "$plain_driver/libZandrel.so" &&
  LD_LIBRARY_PATH="$plain_driver" ctest -j "$jobs" -L master --output-on-failure --timeout 300)
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_flavour asan -DTARNVIK_SANITIZE=address
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  run_flavour tsan -DTARNVIK_SANITIZE=thread
