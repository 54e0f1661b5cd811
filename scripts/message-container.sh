#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Writes the small container the message pictures run: two scripts, one name
# that leaves the output folder and one that replaces a script written before.
#   scripts/message-container.sh FILE
set -euo pipefail
# One entry stored: header, size (little-endian), header, name, ".gsc", zero, bytes.
entry() {
  local name=$1 body=$2 n=${#2}
  printf '\xff\xff\xff\xff'
  printf "\\x$(printf %02x $((n & 255)))\\x$(printf %02x $((n >> 8 & 255)))\\x00\\x00"
  printf '\xff\xff\xff\xff%s\0%s' "$name" "$body"
}
{
  printf 'head'
  entry 'maps\mp\harbour.gsc' 'main() {}'
  entry 'maps\mp\docks.gsc' 'main() {}'
  entry 'maps\..\..\escape.gsc' 'main() {}'
  entry 'maps/mp/harbour.gsc' 'main() { wait 1; }'
  printf 'tail'
} >"$1"
