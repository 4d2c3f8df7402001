#!/usr/bin/env bash
# Instructions the receive dispatcher spends per filed PDO frame, with 1 and
# with 64 known nodes, counted by callgrind (repeatable whatever else the
# machine does). Goal: at most 400 either way.
set -euo pipefail
bin=${1:-build/bin}/tarnvik_dispatch_bench
frames=20000
for nodes in 1 64; do
  out=$(mktemp)
  valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect='tarnvik::DispatchFrame*' \
    "$bin" "$nodes" "$frames" >/dev/null 2>&1
  total=$(callgrind_annotate "$out" 2>/dev/null | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}')
  rm -f "$out"
  printf 'dispatcher, %2d node(s): %5d instructions per filed PDO frame (goal: at most 400)\n' \
    "$nodes" $((total / frames))
done
