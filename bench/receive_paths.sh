#!/usr/bin/env bash
# The master's benchmark twice: on the driver with the reception signal and
# on the plain driver (the receive thread's pass every millisecond), each
# figure of the first followed by the plain pass's.
#   bash bench/receive_paths.sh [build/bin]
set -euo pipefail
bin=$(cd "${1:-$(dirname "$0")/../build/bin}" && pwd)
[ -f "$bin/plain-driver/libZandrel.so" ] || { echo "no plain driver in $bin/plain-driver" >&2; exit 1; }
signal=$(mktemp) plain=$(mktemp)
trap 'rm -f "$signal" "$plain"' EXIT
"$bin/tarnvik_master_bench" >"$signal"
LD_LIBRARY_PATH="$bin/plain-driver" "$bin/tarnvik_master_bench" >"$plain"
paste -d '\n' "$signal" <(sed 's/^/    plain 1 ms pass: /' "$plain")
