#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Starts the window under a virtual X server with a window manager and saves a
# screenshot of it, frame included. SCALE=2 shows it at 200 %; arguments
# after the two paths go to the program.
set -euo pipefail
program=${1:-build/default/window/qt/korvane}
shot=${2:-docs/window.png}
shift $(($# < 2 ? $# : 2))
"$(dirname "$0")/install-deps.sh" screenshot
mkdir -p "$(dirname "$shot")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A copy of its own, so that no saved settings show up in the picture.
cp "$program" "$work/korvane"
xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
  work=$1 shot=$2 scale=$3
  shift 3
  openbox >/dev/null 2>&1 & wm=$!
  sleep 1
  QT_SCALE_FACTOR=$scale "$work/korvane" "$@" 2>/dev/null & pid=$!
  id=""
  for _ in $(seq 50); do
    id=$(xwininfo -root -tree | awk "/\"Korvane v1.0\"/ { print \$1; exit }")
    [ -n "$id" ] && break
    sleep 0.2
  done
  sleep 1
  frame=$(xwininfo -id "$id" -tree | awk "/Parent window id/ { print \$4 }")
  import -window "$frame" "$shot"
  kill $pid $wm' _ "$work" "$shot" "${SCALE:-1}" "$@"
echo "saved $shot"
