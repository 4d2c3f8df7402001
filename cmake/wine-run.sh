#!/usr/bin/env bash
# Runs a Windows test program under Wine: wine-run.sh PREFIX PROGRAM [ARGS...]
# The Wine prefix PREFIX is created on first use (once, also when several
# tests start at the same time). No display is used, so message boxes return
# at once. Carriage returns are dropped from standard output so that the test
# lists and results read like those of the Linux programs.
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
      wineboot --init >/dev/null 2>&1
      wineserver --wait
    fi
  ) 9>"$WINEPREFIX.lock"
fi

wine "$@" | tr -d '\r'
