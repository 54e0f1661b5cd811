#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The window as a screen reader meets it: started on a virtual X server with an
# accessibility bus of its own, read and worked through AT-SPI by
# accessibility_tree.py. Exits 77 (skipped) where the machine lacks the pieces.
#   accessibility_test.sh KORVANE KORVANE-GEN [LANGUAGE LOCALEDIR]
# With a language, the window runs in it (LANGUAGE) and is read in it.
set -euo pipefail
korvane=$1 gen=$2 language=${3:-} localedir=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
launcher=/usr/libexec/at-spi-bus-launcher
for tool in xvfb-run dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is missing"; exit 77; }
done
[ -x "$launcher" ] || { echo "skipped: at-spi2-core is missing"; exit 77; }
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "skipped: python3-pyatspi is missing"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A copy of its own, so that its settings (beside it) name the demo container,
# with the catalogues beside it.
cp "$korvane" "$work/korvane"
[ -z "$localedir" ] || cp -r "$localedir" "$work/locale"
"$gen" demo "$work/demo.bin" >/dev/null
printf '[MAIN]\nInputFile=%s\nOutDir=out\n' "$work/demo.bin" >"$work/korvane.ini"
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$work
# The bus's own chatter goes to its log, not the test's output.
exec xvfb-run -a dbus-run-session -- bash -c '
  "$1" --launch-immediately 2>/dev/null & bus=$!
  "$2/korvane" 2>/dev/null & window=$!
  status=0
  /usr/bin/python3 "$3/accessibility_tree.py" "$2" ${4:+"$4" "$2/locale"} || status=$?
  kill $window $bus 2>/dev/null || true
  exit $status' _ "$launcher" "$work" "$here" "$language" 2>"$work/bus.log"
