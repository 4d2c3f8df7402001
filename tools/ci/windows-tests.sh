#!/usr/bin/env bash
# Builds the Windows flavours (32-bit and 64-bit, cross-compiled with
# mingw-w64, Release, warnings as errors) and runs every test suite of each
# under Wine. Installs what it needs first (quick when it is there).
# Build trees: build-win32/ and build-win64/; both run in one Wine prefix,
# build-wine-prefix/, made on first use.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
jobs=$(nproc)

bash "$top/tools/ci/install-windows-deps.sh"

export WINEPREFIX="$top/build-wine-prefix"
export WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY

# One Wine server for the whole run: each test program then starts quickly.
stop_wine() { wineserver -k >/dev/null 2>&1 || true; }
trap stop_wine EXIT

run_flavour() {
  local name=$1 toolchain=$2
  local dir="$top/build-$name"
  echo "=== Windows $name build ==="
  cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$top/cmake/$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DTARNVIK_WERROR=ON -DTARNVIK_WINE_PREFIX="$WINEPREFIX" >/dev/null || return 1
  wineserver -p </dev/null >/dev/null 2>&1 || true
  cmake --build "$dir" -j "$jobs" || return 1
  echo "=== Windows $name tests (Wine) ==="
  (cd "$dir" && ctest -j "$jobs" --output-on-failure --timeout 300) || return 1
}

# Both flavours run even when the first fails; the result covers both.
status=0
run_flavour win32 mingw-i686.cmake || status=1
run_flavour win64 mingw-x86_64.cmake || status=1
exit $status
