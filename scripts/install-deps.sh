#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need. Idempotent.
set -euo pipefail
PKGS=(build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
      liblzma-dev libicu-dev libssl-dev uuid-dev zlib1g-dev
      libgtest-dev libgmock-dev libbenchmark-dev desktop-file-utils)
# The tests of closing the product's windows: a virtual X server and Xlib.
PKGS+=(xvfb libx11-dev)
# The backup archive (libzip) and the tools its tests read archives back with.
PKGS+=(libzip-dev zip unzip python3)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
