#!/usr/bin/env bash
# A benchmark of the master (tarnvik_master_bench unless named) twice: on the
# driver with the reception signal and on the plain driver (the receive
# thread's pass every millisecond), each figure of the first followed by the
# plain pass's.
#   bash bench/receive_paths.sh [build/bin [benchmark]]
set -euo pipefail
bin=$(cd "${1:-$(dirname "$0")/../build/bin}" && pwd)
[ -f "$bin/plain-driver/libZandrel.so" ] || { echo "no plain driver in $bin/plain-driver" >&2; exit 1; }
signal=$(mktemp) plain=$(mktemp)
trap 'rm -f "$signal" "$plain"' EXIT
bench=${2:-tarnvik_master_bench}
"$bin/$bench" >"$signal"
LD_LIBRARY_PATH="$bin/plain-driver" "$bin/$bench" >"$plain"
paste -d '\n' "$signal" <(sed 's/^/    plain 1 ms pass: /' "$plain")
