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
# The window module (Qt 6 Widgets, D-Bus for the colour scheme and the taskbar),
# the formatted label's patterns, a font for the offscreen screenshots, and the
# tools that drive the real windows under Xvfb.
PKGS+=(qt6-base-dev libqt6dbus6 libpcre2-dev fonts-dejavu-core xdotool x11-utils x11-xserver-utils)
# A window manager for the tests of what the title bar offers and of keyboard use.
PKGS+=(openbox)
# The colour-scheme and taskbar tests run a private session bus.
PKGS+=(dbus-daemon)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
