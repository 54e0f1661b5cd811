#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The window without a display to open: one line that says so and names
# korvane-cli, exit status 1, whether no display is named or the one named
# cannot be reached.
#   no_display_test.sh KORVANE
set -uo pipefail
korvane=$1
expected="No display could be opened; korvane-cli works without one."
failures=0
while IFS='|' read -r what display; do
  if [ -n "$display" ]; then
    err=$(env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY="$display" "$korvane" 2>&1 >/dev/null)
  else
    err=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$korvane" 2>&1 >/dev/null)
  fi
  status=$?
  if [ "$status" -ne 1 ] || [ "$err" != "$expected" ]; then
    echo "FAILED: $what: exit $status, said [$err]"
    failures=$((failures + 1))
  fi
done <<'CASES'
no display named|
a display that is not there|:9173
CASES
exit $((failures > 0))
