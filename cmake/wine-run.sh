#!/usr/bin/env bash
# Runs a Windows test program under Wine: wine-run.sh PREFIX PROGRAM [ARGS...]
# The Wine prefix PREFIX is created on first use (once, also when several
# tests start at the same time). No display is used, so message boxes return
# at once. Carriage returns are dropped from standard output so that the test
# lists and results read like those of the Linux programs. Standard input is
# empty, or the file WINE_RUN_INPUT names.
set -uo pipefail
export WINEPREFIX="$1"
shift
export WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      # Wine's background processes must hold neither the lock nor our output.
      wineboot --init </dev/null >/dev/null 2>&1 9>&-
      wineserver --wait </dev/null >/dev/null 2>&1 9>&-
    fi
  ) 9>"$WINEPREFIX.lock"
fi

# The program's output goes through files: Wine's own background processes,
# started by the first program of a session, inherit its output and outlive
# it, and a pipe they hold open would keep the caller waiting for its end.
output=$(mktemp)
errors=$(mktemp)
trap 'rm -f "$output" "$errors"' EXIT
# Now and then (about once in a few hundred starts on a busy machine) Wine
# fails to start a program at all ("ShellExecuteEx failed: Internal error")
# before any of it ran; that start is tried again. So is a run in which the
# Wine process itself died of a signal (status 128 + n): a fault inside the
# Windows program ends it with a Windows exception code instead, so a signal
# is Wine's own failure, not the program's.
for attempt in 1 2 3; do
  wine "$@" <"${WINE_RUN_INPUT:-/dev/null}" >"$output" 2>"$errors"
  status=$?
  if [ $status -gt 128 ]; then
    echo "wine-run.sh: Wine died of signal $((status - 128)) running $1 (attempt $attempt)" >&2
    continue
  fi
  if [ $status -eq 0 ] || ! head -n 1 "$output" | grep -q '^Application could not be started' ||
     ! grep -q 'ShellExecuteEx failed: Internal error' "$output"; then
    break
  fi
  echo "wine-run.sh: Wine could not start $1 (attempt $attempt)" >&2
done
tr -d '\r' <"$output"
cat "$errors" >&2
exit $status
