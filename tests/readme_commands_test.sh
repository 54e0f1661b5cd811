#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The README's first commands as a new user meets them, in a fresh copy of the
# tree with nothing built: every line of its demo block, then `make run`
# without a display, whose advice must name programs that exist.
#   readme_commands_test.sh SOURCE_DIR
set -euo pipefail
src=$1
command -v git >/dev/null || { echo "skipped: git is missing"; exit 77; }
git -C "$src" rev-parse --git-dir >/dev/null 2>&1 || { echo "skipped: $src is not a git work tree"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree=$work/korvane
mkdir "$tree"
# What a clone gets, as the work tree holds it now: the files git tracks,
# and those it would track once added.
(cd "$src" && git ls-files -z --cached --others --exclude-standard |
  tar --null --files-from=- --ignore-failed-read -cf -) | tar -C "$tree" -xf -
cd "$tree"
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4}
unset DISPLAY WAYLAND_DISPLAY

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# The block under "Try it on a demo container", line by line.
block=$(awk '/^## Try it on a demo container/ { on = 1; next }
             on && /^```sh/ { inside = 1; next }
             inside && /^```/ { exit }
             inside { print }' README.md)
[ -n "$block" ] || fail "README.md has no demo block"
while IFS= read -r line; do
  command=${line%%#*}
  [ -n "${command// /}" ] || continue
  echo "\$ $command"
  if ! bash -c "$command" >"$work/out" 2>&1; then
    tail -n 20 "$work/out"
    fail "'$command' failed"
  fi
done <<<"$block"
[ -n "$(ls -A demo-out 2>/dev/null)" ] || fail "make demo wrote nothing to demo-out"

# Without a display `make run` fails and points to programs that are there.
status=0
make run >"$work/run" 2>&1 || status=$?
[ "$status" -ne 0 ] || fail "make run succeeded without a display"
grep -q "^No display" "$work/run" || { cat "$work/run"; fail "make run does not say there is no display"; }
advice=$(awk '/^  / { print $1 }' "$work/run" | sort -u)
[ -n "$advice" ] || fail "make run names no program to use instead"
for program in $advice; do
  [ -x "$program" ] || fail "make run advises $program, which does not exist"
done
[ "$failures" -eq 0 ] && echo "the README's commands work in a fresh copy"
exit $((failures > 0))
