#!/usr/bin/env bash
# Runs one test of the ActiveX control under Wine (see CMakeLists.txt).
#   run_com_test.sh registration | unregistration | script FILE | container
#                   | container_without_library | display
# Environment (set by CMake): QUELVAR_PREFIX (the Wine prefix), QUELVAR_BITS
# (32 or 64), QUELVAR_RUN and QUELVAR_NO_LIBRARY (the two folders),
# QUELVAR_SCREENSHOTS (where the display test leaves its pictures).
set -uo pipefail
mode=$1
shift

export WINEPREFIX=$QUELVAR_PREFIX
export WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY
# A 32-bit control is registered and used by the 32-bit tools of the
# prefix, a 64-bit one by the 64-bit tools. Debian's "wine" starts Wine's own
# programs as 32-bit ones; the 64-bit loader starts the 64-bit ones.
wine64_loader=$(command -v wine64 || echo /usr/lib/wine/wine64)
if [ "$QUELVAR_BITS" = 32 ]; then
  tool() { local name=$1; shift; wine "C:\\windows\\syswow64\\$name" "$@"; }
else
  tool() { local name=$1; shift; "$wine64_loader" "C:\\windows\\system32\\$name" "$@"; }
fi

fail() {
  echo "FAILED: $*"
  exit 1
}

windows_path() { echo "Z:${1//\//\\}"; }

# Every key that registration touches lies below HKLM\Software\Classes (the
# 32-bit view included, as Wow6432Node); the 64-bit reg.exe exports it all.
export_classes() {
  rm -f "$1.utf16"
  "$wine64_loader" 'C:\windows\system32\reg.exe' export 'HKLM\Software\Classes' "$(windows_path "$1.utf16")" /y \
    >/dev/null 2>&1 ||
    fail "cannot export the registry"
  iconv -f UTF-16 -t UTF-8 "$1.utf16" | tr -d '\r' >"$1" && rm -f "$1.utf16"
}

key_exists() { tool reg.exe query "$1" >/dev/null 2>&1; }

case $mode in
registration)
  # A fresh prefix for this run.
  wineserver -k >/dev/null 2>&1
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  wineboot --init >/dev/null 2>&1
  wineserver --wait

  work=$(dirname "$WINEPREFIX")/registration
  rm -rf "$work"
  mkdir -p "$work"
  export_classes "$work/before.reg"

  # regsvr32 on a control without the master library beside it: binding
  # the library would show its "Error" messages (also on standard error).
  (cd "$QUELVAR_NO_LIBRARY" && tool regsvr32.exe /s Quelvar.ocx) >"$work/register.out" 2>&1 ||
    fail "regsvr32 Quelvar.ocx: $(cat "$work/register.out")"
  ! grep -q '\[Error\]' "$work/register.out" || fail "registering bound the master library: $(cat "$work/register.out")"
  for key in 'HKCR\Quelvar.QuelvarCtrl.1\CLSID' 'HKCR\Quelvar.QuelvarPropPage.1\CLSID' \
             'HKCR\CLSID\{D22DBB4F-2342-45AD-8820-829363479173}\InprocServer32' \
             'HKCR\CLSID\{8F3B70CB-26CA-4E8A-B1F7-EEEA560BB780}\InprocServer32' \
             'HKCR\TypeLib\{35B05F8A-BAB5-4C75-A3F1-E1CEEAACCD25}\1.0'; do
    key_exists "$key" || fail "after regsvr32: $key missing"
  done
  (cd "$QUELVAR_NO_LIBRARY" && tool regsvr32.exe /u /s Quelvar.ocx) >"$work/unregister.out" 2>&1 ||
    fail "regsvr32 /u Quelvar.ocx: $(cat "$work/unregister.out")"
  ! grep -q '\[Error\]' "$work/unregister.out" || fail "unregistering bound the master library"
  export_classes "$work/after.reg"
  diff "$work/before.reg" "$work/after.reg" >"$work/left.diff" ||
    fail "unregistering left registry changes behind:
$(head -40 "$work/left.diff")"
  echo "regsvr32 and regsvr32 /u: no trace left"

  # Every key and value, and registration in-process without loading the
  # master library (it lies beside the control in this folder).
  (cd "$QUELVAR_RUN" && wine quelvar_container_tests.exe --gtest_filter='Registration.*') 2>&1 | tr -d '\r'
  [ "${PIPESTATUS[0]}" -eq 0 ] || fail "registration checks"

  # Registered for the tests that follow.
  (cd "$QUELVAR_RUN" && tool regsvr32.exe /s Quelvar.ocx && tool regsvr32.exe /s QuelvarTestNetwork.dll) ||
    fail "registering for the tests"
  echo "registered $QUELVAR_RUN"
  ;;

unregistration)
  (cd "$QUELVAR_RUN" && tool regsvr32.exe /u /s Quelvar.ocx && tool regsvr32.exe /u /s QuelvarTestNetwork.dll) ||
    fail "regsvr32 /u"
  for key in 'HKCR\Quelvar.QuelvarCtrl.1' 'HKCR\Quelvar.QuelvarPropPage.1' 'HKCR\QuelvarTest.SimulatedNetwork' \
             'HKCR\CLSID\{D22DBB4F-2342-45AD-8820-829363479173}' \
             'HKCR\CLSID\{8F3B70CB-26CA-4E8A-B1F7-EEEA560BB780}' \
             'HKCR\TypeLib\{35B05F8A-BAB5-4C75-A3F1-E1CEEAACCD25}' \
             'HKCR\Interface\{555E8FFE-9345-4BC5-952B-C92333452144}' \
             'HKCR\Interface\{9174B6A7-DC15-4C4E-AB4D-5B42FB590E16}'; do
    ! key_exists "$key" || fail "after regsvr32 /u: $key is still there"
  done
  wineserver -k >/dev/null 2>&1
  echo "unregistered: no ProgID, class, type library or interface left"
  ;;

script)
  # Wine's cscript exits with 0 and prints nothing when a script fails: the
  # script's own last line "N passed, M failed" is the verdict.
  # As for the test programs (cmake/wine-run.sh), a start that Wine itself
  # failed and a Wine process that died of a signal are tried again; any
  # other outcome is the script's.
  script=$1
  for attempt in 1 2 3; do
    output=$(cd "$QUELVAR_RUN" && tool cscript.exe //nologo "$(windows_path "$script")" 2>&1 | tr -d '\r'
             exit "${PIPESTATUS[0]}")
    status=$?
    if [ "$status" -gt 128 ] || echo "$output" | grep -q 'ShellExecuteEx failed'; then
      echo "Wine could not run cscript (status $status, attempt $attempt)"
      continue
    fi
    break
  done
  echo "$output"
  last=$(echo "$output" | grep -E '^[0-9]+ passed, [0-9]+ failed$' | tail -1)
  [ -n "$last" ] || fail "the script did not finish (no result line; cscript ended with status $status)"
  [ "$(echo "$output" | tail -1)" = "$last" ] || fail "output after the result line"
  passed=${last%% passed*}
  failed=${last#*, }
  failed=${failed%% failed}
  [ "$failed" = 0 ] && [ "$passed" -gt 0 ] || fail "$last"
  ;;

container)
  cd "$QUELVAR_RUN" && wine quelvar_container_tests.exe --gtest_filter='-Registration.*:WithoutLibrary.*' 2>&1 |
    tr -d '\r'
  exit "${PIPESTATUS[0]}"
  ;;

container_without_library)
  # The binding step reports the missing library on standard error as well.
  output=$(cd "$QUELVAR_NO_LIBRARY" && wine quelvar_container_tests.exe --gtest_filter='WithoutLibrary.*' 2>&1 |
           tr -d '\r'; exit "${PIPESTATUS[0]}")
  status=$?
  echo "$output"
  [ "$status" -eq 0 ] || exit "$status"
  echo "$output" | grep -qx '\[Error\] API_CANopenDllHandle' || fail "no message naming the library"
  echo "$output" | grep -qx '\[Error\] Tarnvik.dll is old version or damaged!' || fail "no second message"
  ;;

display)
  command -v Xvfb >/dev/null && command -v import >/dev/null || {
    echo "Xvfb or ImageMagick's import is missing: skipped"
    exit 77
  }
  # No other program of the prefix may run now: each window would go to
  # the virtual display. There is no window manager: Wine draws the
  # captions and frames itself.
  wineserver -k >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N /f >/dev/null 2>&1
  wineserver -k >/dev/null 2>&1 # it started without a display
  # Xvfb picks a free display and writes its number once it is ready.
  display_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
  xvfb=$!
  stop() {
    wineserver -k >/dev/null 2>&1
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
    rm -f "$display_file"
  }
  trap stop EXIT
  for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
  [ -s "$display_file" ] || fail "Xvfb did not start"
  export DISPLAY=":$(head -1 "$display_file")"

  # The check program announces each window with NAME.ready (holding the
  # window's place) and waits for NAME.taken before it closes the window.
  mkdir -p "$QUELVAR_SCREENSHOTS"
  look_at() {
    local folder=$1
    shift
    local signals=$folder/display-signals
    rm -rf "$signals"
    mkdir -p "$signals"
    (cd "$folder" && wine quelvar_display_check.exe "$(windows_path "$signals")" "$@" 2>&1 | tr -d '\r') &
    local check=$!
    while kill -0 "$check" 2>/dev/null; do
      for ready in "$signals"/*.ready; do
        [ -e "$ready" ] || continue
        name=$(basename "$ready" .ready)
        sleep 0.5 # let the window finish painting
        read -r left top width height <"$ready" || fail "no window place for $name"
        import -display "$DISPLAY" -window root -crop "$((width + 16))x$((height + 16))+$((left - 8))+$((top - 8))" \
               +repage "$QUELVAR_SCREENSHOTS/$name.png" || fail "screenshot $name"
        echo "screenshot $QUELVAR_SCREENSHOTS/$name.png"
        rm -f "$ready"
        touch "$signals/$name.taken"
      done
      sleep 0.2
    done
    wait "$check"
  }
  look_at "$QUELVAR_RUN" || fail "the control's windows"
  look_at "$QUELVAR_NO_LIBRARY" without-library || fail "the control's windows without the master library"
  ;;

*)
  fail "unknown mode $mode"
  ;;
esac
