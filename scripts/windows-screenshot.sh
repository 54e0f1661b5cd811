#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Pictures of the native window under Wine at 100 % and 200 % (the LogPixels
# setting of a Wine prefix of its own), with both fields filled:
#   scripts/windows-screenshot.sh [build/windows/window/win32/korvane.exe]
# saves docs/window-windows-100.png and docs/window-windows-200.png. With
# MESSAGE=1 it runs a small container instead and saves the outcome message
# with its details shown, docs/message-windows.png; with ERROR=1 it starts
# that run into an output folder that cannot be made and saves the error,
# docs/output-error-windows.png; with CLOSE=1 it closes the window during a
# long run and saves the question it asks, docs/close-windows.png.
set -euo pipefail
cd "$(dirname "$0")/.."
program=${1:-build/windows/window/win32/korvane.exe}
scripts/install-deps.sh screenshot
scripts/install-deps.sh windows
wine=/usr/lib/wine/wine64
export WINEPREFIX=$PWD/build/windows/shot-prefix WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A copy of its own, with settings of its own, so that the picture shows the same fields every time.
cp "$program" "$work/korvane.exe"
# One Wine session under a virtual X server: the window at dpi, and with
# "message" the outcome of a Start titled so (a Warning with its details
# shown); saves shot.
session() {
  xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
    wine=$1 work=$2 shot=$3 dpi=$4 message=$5
    mkdir -p "$WINEPREFIX"
    [ -f "$WINEPREFIX/system.reg" ] || "$wine" wineboot --init >/dev/null 2>&1
    "$wine" reg add "HKCU\\Control Panel\\Desktop" /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
    "$wine" reg add "HKCU\\Software\\Wine\\X11 Driver" /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
    # Windows links its dialog font to CJK fonts (SimSun among them) it does
    # not have here: that one is the CJK font of this machine, for the
    # picture at 200 % (at 100 % its small bitmaps would show for all letters).
    replacements="HKCU\\Software\\Wine\\Fonts\\Replacements"
    if [ "$dpi" -ge 192 ]; then
      "$wine" reg add "$replacements" /v SimSun /t REG_SZ /d "WenQuanYi Zen Hei" /f >/dev/null 2>&1
    else
      "$wine" reg delete "$replacements" /v SimSun /f >/dev/null 2>&1 || true
    fi
    /usr/lib/wine/wineserver -w
    "$wine" "$work/korvane.exe" >/dev/null 2>&1 & pid=$!
    find_window() {
      local id=""
      for _ in $(seq 100); do
        id=$(xwininfo -root -tree | awk "/\"$1\"/ { print \$1; exit }")
        [ -n "$id" ] && break
        sleep 0.2
      done
      echo "$id"
    }
    id=$(find_window "Korvane v1.0")
    sleep 2
    if [ "$message" = close ]; then
      xdotool windowfocus "$id" key Return  # Start, the default button
      sleep 2
      # The title bar'"'"'s close, as the window manager sends it; again while
      # a first start of the prefix is slow to take keys.
      main=$id
      for _ in 1 2 3 4 5; do
        xdotool windowfocus "$main" key alt+F4
        sleep 1
        id=$(xwininfo -root -tree | awk -v not="$main" "/\"Korvane v1.0\"/ && \$1 != not { print \$1; exit }")
        [ -n "$id" ] && break
      done
      [ -n "$id" ] || { echo "windows-screenshot: no question after the close" >&2; kill $pid; exit 1; }
      sleep 1
    elif [ -n "$message" ]; then
      xdotool windowfocus "$id" key Return  # Start, the default button
      id=$(find_window "$message")
      sleep 1
      if [ "$message" = Warning ]; then
        # The expander below the message, to show the details.
        xdotool mousemove --window "$id" 18 97 click 1
        sleep 1
      fi
    fi
    # The window must have grown with the setting: its width in pixels, for the check below.
    xwininfo -id "$id" | awk "/Width:/ { print \$2 }" >"$work/width-$dpi"
    import -window "$id" "$shot"
    kill $pid
    /usr/lib/wine/wineserver -k || true' _ "$wine" "$work" "$@"
}
if [ -n "${CLOSE:-}" ]; then
  # A container that reads as zeros for long (sparse): the run is on when the window is closed.
  data=/tmp/korvane-demo
  rm -rf "$data" && mkdir -p "$data"
  trap 'rm -rf "$work" "$data"' EXIT
  scripts/message-container.sh "$data/scripts.bin"
  truncate -s 16G "$data/scripts.bin"
  printf '[MAIN]\r\nInputFile=Z:\\tmp\\korvane-demo\\scripts.bin\r\nOutDir=out\r\n' >"$work/korvane.ini"
  session docs/close-windows.png 96 close
  echo "saved docs/close-windows.png"
  exit 0
fi
if [ -n "${MESSAGE:-}${ERROR:-}" ]; then
  # A short folder name, since the message shows it; Wine's Z: is the root.
  data=/tmp/korvane-demo
  rm -rf "$data" && mkdir -p "$data"
  trap 'rm -rf "$work" "$data"' EXIT
  scripts/message-container.sh "$data/scripts.bin"
  out=out message=Warning shot=docs/message-windows.png
  if [ -n "${ERROR:-}" ]; then
    # A folder beneath a file cannot be made.
    out='Z:\tmp\korvane-demo\scripts.bin\out' message=Error shot=docs/output-error-windows.png
  fi
  printf '[MAIN]\r\nInputFile=Z:\\tmp\\korvane-demo\\scripts.bin\r\nOutDir=%s\r\n' "$out" >"$work/korvane.ini"
  session "$shot" 96 "$message"
  echo "saved $shot"
  exit 0
fi
printf '[MAIN]\r\nInputFile=C:\\Users\\Public\\Données Данные 資料\\container.bin\r\nOutDir=out\r\n' >"$work/korvane.ini"
for scale in 100 200; do
  dpi=$((96 * scale / 100))
  session "docs/window-windows-$scale.png" "$dpi" ""
  echo "saved docs/window-windows-$scale.png ($(cat "$work/width-$dpi") pixels wide)"
done
# Scaled, not stretched by the system nor clipped: twice as wide at 200 %, give or take the frame.
small=$(cat "$work/width-96") large=$(cat "$work/width-192")
if [ $((large - 2 * small)) -gt 8 ] || [ $((2 * small - large)) -gt 8 ]; then
  echo "windows-screenshot: the window is $small pixels wide at 100 % but $large at 200 %" >&2
  exit 1
fi
