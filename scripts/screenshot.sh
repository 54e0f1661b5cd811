#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Starts the window under a virtual X server with a window manager and saves a
# screenshot of it, frame included. SCALE=2 shows it at 200 %; arguments
# after the two paths go to the program. With MESSAGE=1 it runs a small
# container instead and saves the outcome message with its details shown;
# with ERROR=1 it starts that run into an output folder that cannot be made
# and saves the error; with CLOSE=1 it closes the window during a long run
# and saves the question it asks.
set -euo pipefail
. "$(dirname "$0")/../programs.mk"
program=${1:-$KORVANE}
shot=${2:-docs/window.png}
shift $(($# < 2 ? $# : 2))
"$(dirname "$0")/install-deps.sh" screenshot
mkdir -p "$(dirname "$shot")"
shot=$(realpath "$shot")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A copy of its own, so that no saved settings show up in the picture.
cp "$program" "$work/korvane"
message=""
if [ -n "${MESSAGE:-}${ERROR:-}" ]; then
  # A short folder name, since the message shows it.
  data=/tmp/korvane-demo
  rm -rf "$data" && mkdir -p "$data"
  trap 'rm -rf "$work" "$data"' EXIT
  "$(dirname "$0")/message-container.sh" "$data/scripts.bin"
  out=out message=Warning
  # A folder beneath a file cannot be made.
  [ -n "${ERROR:-}" ] && out=$data/scripts.bin/out message=Error
  printf '[MAIN]\nInputFile=%s\nOutDir=%s\n' "$data/scripts.bin" "$out" > "$work/korvane.ini"
fi
if [ -n "${CLOSE:-}" ]; then
  # A container that reads as zeros for long (sparse): the run is on when the window is closed.
  data=/tmp/korvane-demo
  rm -rf "$data" && mkdir -p "$data"
  trap 'rm -rf "$work" "$data"' EXIT
  "$(dirname "$0")/message-container.sh" "$data/scripts.bin"
  truncate -s 16G "$data/scripts.bin"
  printf '[MAIN]\nInputFile=%s\nOutDir=out\n' "$data/scripts.bin" > "$work/korvane.ini"
  message=close
fi
xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
  work=$1 shot=$2 scale=$3 message=$4
  shift 4
  openbox >/dev/null 2>&1 & wm=$!
  sleep 1
  QT_SCALE_FACTOR=$scale "$work/korvane" "$@" 2>/dev/null & pid=$!
  # The window titled $1 (other than $2).
  find_window() {
    local id=""
    for _ in $(seq 50); do
      id=$(xwininfo -root -tree | awk -v not="${2:-none}" "/\"$1\"/ && \$1 != not { print \$1; exit }")
      [ -n "$id" ] && break
      sleep 0.2
    done
    echo "$id"
  }
  id=$(find_window "Korvane v1.0")
  sleep 1
  if [ "$message" = close ]; then
    xdotool windowactivate --sync "$id" key Return  # Start
    sleep 1
    # The window manager'"'"'s close, as its title bar button asks for it.
    xdotool windowactivate --sync "$id" key alt+F4
    id=$(find_window "Korvane v1.0" "$id")
    sleep 1
  elif [ -n "$message" ]; then
    xdotool windowactivate --sync "$id" key Return  # Start
    id=$(find_window "$message")
    sleep 1
    if [ "$message" = Warning ]; then
      # From OK, the default button, past Open Folder to the button that shows the details.
      xdotool windowactivate --sync "$id" key Tab Tab space
      sleep 1
    fi
  fi
  frame=$(xwininfo -id "$id" -tree | awk "/Parent window id/ { print \$4 }")
  import -window "$frame" "$shot"
  kill $pid $wm' _ "$work" "$shot" "${SCALE:-1}" "$message" "$@"
echo "saved $shot"
