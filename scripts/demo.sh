#!/usr/bin/env bash
# Builds the installer ORVO-Setup and runs it once, unattended and silent, in a
# fresh sandbox: every system location (program files, application menus,
# desktops, the settings store, the temporary folder) lies under
# /tmp/orvo-demo, so nothing outside it is touched. Then shows what the run
# left there and its exit status, and ends with that status.
set -euo pipefail
cd "$(dirname "$0")/.."

SANDBOX=/tmp/orvo-demo
DEST="$SANDBOX/opt/ORVO"

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target orvo-setup

# The installer needs administrator rights (effective user 0).
SUDO=()
[ "$(id -u)" -ne 0 ] && SUDO=(sudo)

"${SUDO[@]}" rm -rf -- "$SANDBOX"
mkdir -m 0755 -- "$SANDBOX"

echo
echo "\$ SETUP_SYSROOT=$SANDBOX build/ORVO-Setup /AUTO=$DEST /SILENT"
status=0
"${SUDO[@]}" env SETUP_SYSROOT="$SANDBOX" ./build/ORVO-Setup "/AUTO=$DEST" /SILENT || status=$?

echo
echo "What the run left in $SANDBOX (folders end with /):"
files=$(cd "$SANDBOX" && find . -mindepth 1 \( -type d -printf '  %P/\n' -o -printf '  %P  (%s bytes)\n' \) |
        LC_ALL=C sort)
if [ -n "$files" ]; then
  echo "$files"
else
  echo "  (none)"
fi
if [ -d "$DEST" ] && [ -n "$(ls -A "$DEST")" ]; then
  echo "Installed into $DEST."
else
  echo "Nothing was installed into $DEST."
fi
echo
echo "Exit status of ORVO-Setup: $status"
exit "$status"
