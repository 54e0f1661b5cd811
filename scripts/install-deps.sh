#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the window need, when missing.
#   scripts/install-deps.sh          everything (`make test`, the package, the Windows build)
#   scripts/install-deps.sh build    only what configuring and building the default preset needs
set -euo pipefail
packages=(cmake ninja-build g++ pkg-config
          qt6-base-dev qt6-svg-dev libgl-dev libgtest-dev libcli11-dev nlohmann-json3-dev
          libacl1-dev libattr1-dev)
if [ "${1:-}" != build ]; then
  packages+=(clang libclang-rt-dev xvfb xauth desktop-file-utils dpkg-dev file
             g++-mingw-w64-x86-64-posix wine wine64 zip
             acl attr e2fsprogs inotify-tools fuse3 fusefat exfat-fuse ntfs-3g bindfs
             dosfstools exfatprogs xfsprogs btrfs-progs)
fi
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
