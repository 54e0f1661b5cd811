#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages the build, the tests and the window need, when missing.
# Every script of the project installs what it needs through this one.
#   scripts/install-deps.sh             everything `make test` needs (the Windows build too)
#   scripts/install-deps.sh build       only what configuring and building the default preset needs
#   scripts/install-deps.sh package     the build, the Debian package and lintian
#   scripts/install-deps.sh screenshot  the build and what taking the window's picture needs
#   scripts/install-deps.sh windows     the Windows cross-build, its icon and Wine
#   scripts/install-deps.sh make        make itself
set -euo pipefail
build=(cmake ninja-build g++ pkg-config
       qt6-base-dev qt6-svg-dev libgl-dev libgtest-dev libcli11-dev nlohmann-json3-dev
       libacl1-dev libattr1-dev)
case "${1:-}" in
  "") packages=("${build[@]}" clang libclang-rt-dev xvfb xauth desktop-file-utils dpkg-dev file
                g++-mingw-w64-x86-64-posix wine wine64 zip librsvg2-bin icoutils
                acl attr libcap2-bin e2fsprogs inotify-tools fuse3 fusefat exfat-fuse ntfs-3g bindfs
                dosfstools exfatprogs xfsprogs btrfs-progs
                at-spi2-core dbus python3-pyatspi gir1.2-atspi-2.0 openbox xdotool) ;;
  build) packages=("${build[@]}") ;;
  package) packages=("${build[@]}" dpkg-dev file lintian) ;;
  # A CJK font, for the CJK path in the pictures (the Windows one reaches it by font linking).
  screenshot) packages=("${build[@]}" xvfb xauth imagemagick openbox x11-utils xdotool fonts-wqy-zenhei) ;;
  windows) packages=(g++-mingw-w64-x86-64-posix wine wine64 xvfb xauth librsvg2-bin icoutils) ;;
  make) packages=(make) ;;
  *) echo "install-deps: unknown group $1 (build, package, screenshot, windows, make)" >&2; exit 2 ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
