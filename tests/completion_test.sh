#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# korvane-cli's bash completion, as bash calls it: options, then an input
# file, then an output folder (or, after -C, inputs again).
set -u
source "$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir cdir "c dir"
touch c.bin

failures=0
expect() {  # the words typed so far (the last one being completed), then the expected completions
  local line=$1 want=$2
  read -r -a COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _korvane_cli 2>/dev/null
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd '|')
  if [[ $got != "$want" ]]; then
    echo "FAIL: '$line': got '$got', want '$want'"
    failures=$((failures + 1))
  fi
}
expect "korvane-cli --l" "--list"
expect "korvane-cli --list --j" "--json"
expect "korvane-cli -" "--exclude|--help|--ignore-case|--include|--json|--keep-existing|--list|--only-changed|--output|--quiet|--to-stdout|--verbose|--version|-C|-O|-V|-h|-k|-q|-v"
expect "korvane-cli --on" "--only-changed"
expect "korvane-cli -k c.bin c" "c dir|cdir"
expect "korvane-cli --to" "--to-stdout"
expect "korvane-cli c" "c dir|c.bin|cdir"
expect "korvane-cli c.bin c" "c dir|cdir"
expect "korvane-cli --list c.bin c" ""
expect "korvane-cli c.bin out " ""
# -C takes a folder, and every other argument is then an input.
expect "korvane-cli -C c" "c dir|cdir"
expect "korvane-cli --output c" "c dir|cdir"
expect "korvane-cli -C cdir c.bin c" "c dir|c.bin|cdir"
expect "korvane-cli c.bin --output cdir c" "c dir|c.bin|cdir"
expect "korvane-cli -Ccdir c.bin c" "c dir|c.bin|cdir"
expect "korvane-cli --output=cdir c.bin c" "c dir|c.bin|cdir"
# A pattern is no file, nor is it counted as the input.
expect "korvane-cli --include c" ""
expect "korvane-cli --include '*.gsc' c" "c dir|c.bin|cdir"
expect "korvane-cli --exclude x c.bin c" "c dir|cdir"
# Writing to stdout takes no folder.
expect "korvane-cli -O c.bin c" ""
[[ $(complete -p korvane-cli) == *_korvane_cli* ]] || { echo "FAIL: not registered"; failures=$((failures + 1)); }
exit $((failures > 0))
