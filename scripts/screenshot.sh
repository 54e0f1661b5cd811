#!/usr/bin/env bash
# Starts the window under a virtual X server and saves a screenshot of it.
set -euo pipefail
program=${1:-build/default/app/korvane}
shot=${2:-docs/window.png}
command -v import >/dev/null || { sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo; $sudo apt-get install -y -qq imagemagick; }
mkdir -p "$(dirname "$shot")"
work=$(mktemp -d)
cp "$program" "$work/korvane"
xvfb-run -a -s "-screen 0 640x400x24" bash -c "
  '$work/korvane' & pid=\$!
  sleep 2
  import -window root -crop 400x300+200+60 '$shot'
  kill \$pid" 
rm -rf "$work"
echo "saved $shot"
