#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The window as a screen reader user meets it: started on a virtual X server
# with a window manager and an accessibility bus of its own, read and worked
# through AT-SPI, keys and close requests sent as they arrive from the
# keyboard and the window manager, by accessibility_tree.py. Exits 77
# (skipped) where the machine lacks the pieces.
#   accessibility_test.sh KORVANE KORVANE-GEN
set -euo pipefail
korvane=$1 gen=$2
here=$(cd "$(dirname "$0")" && pwd)
launcher=/usr/libexec/at-spi-bus-launcher
for tool in xvfb-run dbus-run-session openbox xdotool; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is missing"; exit 77; }
done
[ -x "$launcher" ] || { echo "skipped: at-spi2-core is missing"; exit 77; }
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "skipped: python3-pyatspi is missing"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$work
# The bus's and the window manager's own chatter go to the log, not the test's output.
exec xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- bash -c '
  "$1" --launch-immediately 2>/dev/null & bus=$!
  openbox >/dev/null 2>&1 & wm=$!
  status=0
  /usr/bin/python3 "$2/accessibility_tree.py" "$3" "$4" "$5" || status=$?
  kill $wm $bus 2>/dev/null || true
  exit $status' _ "$launcher" "$here" "$korvane" "$gen" "$work" 2>"$work/bus.log"
