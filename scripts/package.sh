#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian package from the Release preset and checks it with lintian.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh package
cmake --preset release >/dev/null
cmake --build --preset release
rm -f build/release/korvane_*.deb
(cd build/release && cpack -G DEB >/dev/null)
deb=$(ls build/release/korvane_*.deb)
echo "built $deb"
dpkg-deb --field "$deb"
# Errors fail the build; warnings and notes are shown.
lintian --fail-on error --info "$deb"
echo "lintian: no errors"
