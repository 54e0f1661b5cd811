#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The template holds exactly the texts the sources look up, each with its
# note to translators, and every catalogue is complete: each message of the
# template translated, none fuzzy, and msgfmt --check content (its format,
# its header and its plural forms).
#   catalogue_test.sh SOURCE-DIR XGETTEXT-COMMAND... -- SOURCES...
set -euo pipefail
src=$1
shift
command=()
while [ "$1" != "--" ]; do command+=("$1"); shift; done
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$src"
"${command[@]}" -o "$work/korvane.pot" "$@"
status=0
if ! diff -u <(grep -v '^"POT-Creation-Date:' po/korvane.pot) \
             <(grep -v '^"POT-Creation-Date:' "$work/korvane.pot"); then
  echo "po/korvane.pot lags behind the sources: cmake --build --preset default --target update-po"
  status=1
fi
# Every message carries its note to translators (#.): what it is, where it
# shows, how much room it has.
bare=$(awk 'BEGIN { RS = ""; FS = "\n" } NR > 1 && !/#\./ { print $1 }' po/korvane.pot)
if [ -n "$bare" ]; then
  echo "messages without a TRANSLATORS: note in the sources:"
  echo "$bare"
  status=1
fi
for po in po/*.po; do
  msgfmt --check -o /dev/null "$po" || status=1
  msgcmp "$po" po/korvane.pot || status=1
  for kind in --untranslated --only-fuzzy; do
    left=$(msgattrib "$kind" --no-obsolete "$po" | grep -c '^msgid ' || true)
    if [ "$left" -gt 0 ]; then
      echo "$po: $((left - 1)) messages $kind"
      status=1
    fi
  done
  if grep -q '^#~' "$po"; then echo "$po: obsolete messages left"; status=1; fi
done
exit $status
