#!/usr/bin/env bash
# Starts the installer interactively N times in a row (default 200) on a
# virtual X server that resets whenever its last client leaves (Xvfb's
# default, the harshest case for a program that probes the display and then
# connects again), each start ending as soon as its first window shows
# (SETUP_FIRST_WINDOW=exit). Every start must show its window (exit 0) or say
# that it cannot (exit 1); an abort or any other end fails the script.
#
#   tests/scripts/interactive-starts.sh INSTALLER [N]
#
# Skips (exit 0 with a note) when Xvfb is missing.
set -uo pipefail
installer=${1:?usage: interactive-starts.sh INSTALLER [N]}
count=${2:-200}
if ! command -v Xvfb >/dev/null; then
  echo "Xvfb is not installed: skipped"
  exit 0
fi
work=$(mktemp -d)
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT
exec 3>"$work/display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 800x600x24 2>/dev/null &
xvfb=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
display=":$(head -n1 "$work/display")"
if [ "$display" = ":" ]; then
  echo "Xvfb did not come up"
  exit 1
fi
shown=0 refused=0 other=0
for i in $(seq "$count"); do
  rm -rf "$work/root" "$work/tmp"
  mkdir -p "$work/root" "$work/tmp"
  env DISPLAY="$display" SETUP_SYSROOT="$work/root" TMPDIR="$work/tmp" LANG=C.UTF-8 SETUP_FIRST_WINDOW=exit \
    "$installer" </dev/null >"$work/out" 2>&1
  code=$?
  case $code in
    0) shown=$((shown + 1)) ;;
    1) if grep -q "cannot show its window" "$work/out"; then refused=$((refused + 1)); else other=$((other + 1)); fi ;;
    *) other=$((other + 1)) ;;
  esac
  if [ "$code" -ne 0 ]; then echo "start $i: exit $code: $(head -c 400 "$work/out")"; fi
done
echo "$count starts: $shown showed the window, $refused said they cannot, $other ended otherwise"
[ "$other" -eq 0 ]
