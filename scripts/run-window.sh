#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Starts the window, or explains why it cannot.
. "$(dirname "$0")/../programs.mk"
program=${1:-$KORVANE}
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: this machine has no desktop to open the Korvane window on."
  echo "Use the command-line companion instead, for example:"
  echo "  $KORVANE_CLI CONTAINER [OUTPUT_DIR]"
  echo "  $KORVANE_CLI --list CONTAINER"
  exit 1
fi
exec "$program"
