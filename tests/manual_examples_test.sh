#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every example of korvane-cli's manual page, pasted into a shell as printed:
# each must succeed on the demo container (and its copies, for the names the
# examples use), and each command that extracts must leave scripts behind.
# Arguments: the manual page, korvane-cli, korvane-gen.
set -u
page=$1 cli=$(realpath "$2") gen=$(realpath "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
ln -s "$cli" "$work/bin/korvane-cli"
export PATH="$work/bin:$PATH"

# The blocks between .EX and .EE, as man prints them.
blocks=$(awk '/^\.EX/ {inside = 1; next} /^\.EE/ {inside = 0; print "\x1e"; next} inside' "$page" |
  sed -e 's/\\-/-/g' -e "s/\\\\(aq/'/g" -e 's/\\e/\\/g')
failures=0 ran=0
while IFS= read -r -d $'\x1e' block; do
  block=${block#$'\n'}
  [[ -z $block ]] && continue
  if [[ $block == *jq* ]] && ! command -v jq >/dev/null; then
    echo "skipped (no jq): $block"
    continue
  fi
  case_dir=$(mktemp -d -p "$work")
  (cd "$case_dir" && "$gen" demo game.bin >/dev/null && cp game.bin base.bin && cp game.bin patch1.bin &&
    cp game.bin patch2.bin)
  # Each line of a block must succeed, but for a script that reads $? itself.
  errexit=-e
  [[ $block == *'$?'* ]] && errexit=+e
  if ! out=$(cd "$case_dir" && bash "$errexit" -o pipefail -c "$block" 2>&1 </dev/null); then
    echo "FAIL: $block"
    echo "$out"
    failures=$((failures + 1))
  elif [[ $block == *scripts* && $block != *--list* && $block != *" -O "* ]] &&
    [[ -z $(find "$case_dir/scripts" -type f 2>/dev/null) ]]; then
    echo "FAIL (nothing extracted): $block"
    failures=$((failures + 1))
  fi
  ran=$((ran + 1))
done <<<"$blocks"$'\x1e'
echo "$ran examples run, $failures failed"
((ran > 5 && failures == 0))
