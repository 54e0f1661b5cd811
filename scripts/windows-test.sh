#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Cross-builds the Windows programs and runs their tests under Wine, without a
# desktop: a private X server, a private Wine prefix under build/, and a Wine
# server kept alive for the whole run (starting one per test costs seconds).
#   scripts/windows-test.sh            configure, build, run every Windows test
#   scripts/windows-test.sh --shell    set up Wine only and print the variables to use
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build/windows
logs=$build/wine-logs
mkdir -p "$logs"

wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
[ -x "$wine" ] || { echo "windows-test: $wine missing (run scripts/install-deps.sh)" >&2; exit 1; }

export WINEPREFIX=$build/wineprefix
export WINEARCH=win64
export WINEDEBUG=-all
# No prompts to install Mono or Gecko: nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml="

xvfb_pid=""
cleanup() {
  "$wineserver" -k >/dev/null 2>&1 || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT

# The X server comes first: a Wine process started without a display keeps
# trying to reach one.
rm -f "$logs/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$logs/display" >"$logs/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$logs/display" ] && break
  sleep 0.1
done
[ -s "$logs/display" ] || { echo "windows-test: Xvfb did not start (see $logs/xvfb.log)" >&2; exit 1; }
export DISPLAY=:$(head -n1 "$logs/display")

# Wine's own output and that of its services go to files: a service that
# inherits the test runner's pipe keeps it open, and /dev/null slows it down.
mkdir -p "$WINEPREFIX"
"$wineserver" -p >>"$logs/wineserver.log" 2>&1
if [ ! -f "$WINEPREFIX/.korvane-ready" ]; then
  "$wine" wineboot --init >>"$logs/wineboot.log" 2>&1
  cat >"$build/wine-settings.reg" <<'REG'
REGEDIT4

[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\AeDebug]
"Debugger"=""
"Auto"="0"

[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000

[HKEY_CURRENT_USER\Software\Wine\X11 Driver]
"Managed"="N"
REG
  "$wine" regedit /S "$(winepath_of() { echo "Z:${1//\//\\}"; }; winepath_of "$build/wine-settings.reg")" \
    >>"$logs/wineboot.log" 2>&1
  touch "$WINEPREFIX/.korvane-ready"
fi
# Start Wine's services now, with their output in files: started by the first
# test, they would inherit CTest's pipe and keep it open.
"$wine" wineboot >>"$logs/wineboot.log" 2>&1
"$wine" cmd /c exit >>"$logs/wineboot.log" 2>&1

# A drive letter mapped to an empty folder, for the tests that write to a drive's root.
drive=$build/wine-drive-k
rm -rf "$drive"
mkdir -p "$drive"
ln -sfn "$drive" "$WINEPREFIX/dosdevices/k:"
export KORVANE_TEST_DRIVE=K:

if [ "${1:-}" = "--shell" ]; then
  echo "export WINEPREFIX=$WINEPREFIX WINEDEBUG=-all DISPLAY=$DISPLAY KORVANE_TEST_DRIVE=K:"
  trap - EXIT
  exit 0
fi

cmake --preset windows >"$logs/configure.log" 2>&1 || { cat "$logs/configure.log"; exit 1; }
cmake --build --preset windows
# Under Wine the test runner shares no console with korvane-cli, so no
# Ctrl-Break can reach it: that case runs only on a Windows console.
ctest --preset windows -E CtrlBreak
