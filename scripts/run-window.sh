#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Starts the window, or explains why it cannot.
program=${1:-build/default/window/qt/korvane}
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: this machine has no desktop to open the Korvane window on."
  echo "Use the command-line companion instead, for example:"
  echo "  build/default/window/qt/korvane-cli CONTAINER [OUTPUT_DIR]"
  echo "  build/default/window/qt/korvane-cli --list CONTAINER"
  exit 1
fi
exec "$program"
