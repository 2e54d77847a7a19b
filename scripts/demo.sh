#!/usr/bin/env bash
# Builds the installer ORVO-Setup and runs it once, unattended and silent, in a
# sandbox of its own: a new folder /tmp/orvo-demo.XXXXXX made for this run
# (mktemp), under which lie every system location the installer uses (program
# files, application menus, desktops, the settings store, the temporary
# folder), so nothing outside it is touched and two runs at once never share
# one. Then shows what the run left there, how to remove the sandbox, and the
# installer's exit status, which is also the script's.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target orvo-setup

# The installer needs administrator rights (effective user 0).
SUDO=()
[ "$(id -u)" -ne 0 ] && SUDO=(sudo)

# Made by root: as root the installer refuses a destination that another
# account could change. Readable by everyone, so the listing below works.
SANDBOX=$("${SUDO[@]}" mktemp -d /tmp/orvo-demo.XXXXXX)
"${SUDO[@]}" chmod 0755 -- "$SANDBOX"
DEST="$SANDBOX/opt/ORVO"

echo
echo "\$ SETUP_SYSROOT=$SANDBOX build/ORVO-Setup /AUTO=$DEST /SILENT"
status=0
"${SUDO[@]}" env SETUP_SYSROOT="$SANDBOX" ./build/ORVO-Setup "/AUTO=$DEST" /SILENT || status=$?

echo
echo "What the run left in $SANDBOX (folders end with /):"
files=$(cd "$SANDBOX" && find . -mindepth 1 \( -type d -printf '  %P/\n' -o -printf '  %P  (%s bytes)\n' \) 2>/dev/null |
        LC_ALL=C sort)
if [ -n "$files" ]; then
  echo "$files"
else
  echo "  (none)"
fi
if [ -d "$DEST" ] && [ -n "$(ls -A "$DEST" 2>/dev/null)" ]; then
  echo "Installed into $DEST."
else
  echo "Nothing was installed into $DEST."
fi
echo
echo "Remove the demo with:  ${SUDO[*]:+${SUDO[*]} }rm -rf -- $SANDBOX"
echo "Exit status of ORVO-Setup: $status"
exit "$status"
