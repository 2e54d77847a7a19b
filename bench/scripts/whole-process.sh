#!/usr/bin/env bash
# Whole-process benchmarks of the installer on a generated product, each a
# ratio against a reference measured in the same run (pairs run in turn, A B
# A B ..., the ratio taken pair by pair, the median of the ratios reported).
#
#   bench/scripts/whole-process.sh BUILD_DIR [WORK_DIR] [RUNS]
#
# BUILD_DIR holds setup-pack, setup-stub and ORVO-Setup; WORK_DIR (default
# /tmp/orvo-whole-bench) receives the generated product, the installer built
# from it and the references. Needs python3, xz, tar and GNU time
# (/usr/bin/time); the first-window figures need the window module and
# QT_QPA_PLATFORM=offscreen (NO_WINDOW=1 leaves them out). Runs as root (the
# installer asks for it).
set -euo pipefail

BUILD=$(cd "${1:?usage: whole-process.sh BUILD_DIR [WORK_DIR] [RUNS]}" && pwd)
WORK=${2:-/tmp/orvo-whole-bench}
RUNS=${3:-5}
HERE=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd)

# --- The product, its installer and the references -------------------------
if [ ! -f "$WORK/product.tar" ]; then
  python3 "$HERE/make-product.py" "$WORK/gen" >&2
  mv "$WORK/gen/product" "$WORK/gen/setup" "$WORK/gen/product.tar" "$WORK/" && rmdir "$WORK/gen"
fi
INSTALLER=$WORK/Big-Setup
if [ ! -f "$INSTALLER" ] || [ "$BUILD/setup-stub" -nt "$INSTALLER" ]; then
  "$BUILD/setup-pack" installer --stub "$BUILD/setup-stub" --setup "$WORK/setup" --product "$WORK/product" \
    --level 4 -o "$INSTALLER" >&2
fi
[ -f "$WORK/product.tar.xz" ] || xz -4 -T1 -k -c "$WORK/product.tar" > "$WORK/product.tar.xz"
# The PRODUCT stream as a raw LZMA1 file (.lzma header: the 5 property
# bytes and the body size, then the data), unscrambled: what the installer
# decodes, decoded by xz.
python3 "$HERE/product-stream.py" "$INSTALLER" "$WORK/product.lzma"
PRODUCT_BYTES=$(python3 -c 'import os,sys; print(os.path.getsize(sys.argv[1]))' "$WORK/product.lzma")
TREE_BYTES=$(du -sb "$WORK/product" | cut -f1)

# Every fresh run gets a sandbox root of its own, and none is deleted before
# the end. On ext4 without a journal (as on some build machines) the kernel
# steps over every inode freed in the last minute when it makes a file, so a
# run right after the deletion of the previous run's 2,000 files would pay
# seconds that a user's journaled disk never charges. The commands name
# \$ROOT and \$DEST, expanded when they run.
rm -rf "$WORK/roots"
N=0
ROOT= DEST=
fresh() { N=$((N + 1)); ROOT=$WORK/roots/$N; DEST=$ROOT/data/Big; mkdir -p "$ROOT"; }
install_cmd="env -u DISPLAY SETUP_SYSROOT=\$ROOT TMPDIR=\$ROOT/tmp LANG=en_US.UTF-8 $INSTALLER /AUTO=\$DEST /SILENT"

# One timed run: "<wall seconds> <peak RSS KiB>".
timed() { /usr/bin/time -f '%e %M' -o "$WORK/time.txt" "$@" >/dev/null 2>"$WORK/stderr.txt" || { cat "$WORK/stderr.txt" >&2; return 1; }; cat "$WORK/time.txt"; }

median() { sort -g | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.3f", m}'; }

# pair NAME PREP_A CMD_A PREP_B CMD_B: RUNS pairs after one warm-up pair.
pair() {
  local name=$1 prepA=$2 cmdA=$3 prepB=$4 cmdB=$5 i a b
  : > "$WORK/a.txt"; : > "$WORK/b.txt"; : > "$WORK/r.txt"
  for i in $(seq 0 "$RUNS"); do
    eval "$prepA"; a=$(eval "timed $cmdA")
    eval "$prepB"; b=$(eval "timed $cmdB")
    [ "$i" = 0 ] && continue
    echo "$a" >> "$WORK/a.txt"; echo "$b" >> "$WORK/b.txt"
    awk -v a="${a%% *}" -v b="${b%% *}" 'BEGIN {printf "%.4f\n", a / b}' >> "$WORK/r.txt"
  done
  MED_A=$(cut -d' ' -f1 "$WORK/a.txt" | median); MED_B=$(cut -d' ' -f1 "$WORK/b.txt" | median)
  printf '%-44s A %6ss  B %6ss  A/B %s (min %s, max %s)  peak RSS A %s MiB\n' "$name" \
    "$(cut -d' ' -f1 "$WORK/a.txt" | median)" "$(cut -d' ' -f1 "$WORK/b.txt" | median)" \
    "$(median < "$WORK/r.txt")" "$(sort -g "$WORK/r.txt" | head -1)" "$(sort -g "$WORK/r.txt" | tail -1)" \
    "$(cut -d' ' -f2 "$WORK/a.txt" | median | awk '{printf "%.1f", $1 / 1024}')"
}

echo "product: $(find "$WORK/product" -type f | wc -l) files, $TREE_BYTES bytes; PRODUCT stream $PRODUCT_BYTES bytes; installer $(stat -c %s "$INSTALLER") bytes"

# The references extract into a fresh destination like the install's.
fresh_dest='fresh; mkdir -p "$DEST"'
pair "silent install vs xz -dc | tar -x" \
  fresh "$install_cmd" \
  "$fresh_dest" "sh -c 'xz -dc \"\$0\" | tar -x -C \"\$1\"' \"$WORK/product.tar.xz\" \"\$DEST\""

pair "silent install vs raw LZMA1 decode (xz)" \
  fresh "$install_cmd" \
  : "xz --format=lzma -dc \"$WORK/product.lzma\""
INSTALL=$MED_A DECODE=$MED_B

# The writing phase: the install less its start-up (a dry run, which waits
# for the decode), against tar -x of the uncompressed tree.
dry="env -u DISPLAY SETUP_DRY_RUN=1 SETUP_SYSROOT=\$ROOT TMPDIR=\$ROOT/tmp LANG=en_US.UTF-8"
pair "start-up (dry run) vs raw decode" \
  fresh "$dry $INSTALLER /AUTO=\$DEST" \
  : "xz --format=lzma -dc \"$WORK/product.lzma\""
STARTUP=$MED_A
pair "tar -x of the uncompressed tar vs raw decode" \
  "$fresh_dest" "tar -x -C \"\$DEST\" -f \"$WORK/product.tar\"" \
  : "xz --format=lzma -dc \"$WORK/product.lzma\""
awk -v i="$INSTALL" -v s="$STARTUP" -v t="$MED_A" 'BEGIN {printf "%-44s (%.3f - %.3f) / %.3f = %.2f\n", "writing phase (install - start-up) / tar -x", i, s, t, (i - s) / t}'
# Every installation pauses by design: 2 s after asking the product's windows
# to close, which the decode overlaps, and 1 s after the shell refresh at the
# end, which nothing overlaps.
awk -v i="$INSTALL" -v s="$STARTUP" -v t="$MED_A" 'BEGIN {printf "%-44s (%.3f - %.3f - 1) / %.3f = %.2f\n", "  the same without the 1 s pause at the end", i, s, t, (i - s - 1) / t}'
awk -v i="$INSTALL" -v d="$DECODE" 'BEGIN {printf "%-44s (%.3f - 1) / %.3f = %.2f\n", "  install without it / raw decode", i, d, (i - 1) / d}'

# The writing phase itself, read from the run's log: from the start of the
# extraction action to its end (every file, the flushes and the placing of
# the uninstaller; the log's own line per file included, so an upper bound),
# less the time its files waited for the decode (the action starts while
# the product is still decoding and writes each file once its bytes are
# there; the log says how long it waited), against tar -x of the uncompressed tar into a fresh folder, and against
# tar -x followed by a flush of the same file system (sync -f: the
# durability the installation gives). The log also gives the parts: the
# decode of the product package, the copy of the uninstaller made during it,
# and the two flushes inside the extraction.
: > "$WORK/w.txt"; : > "$WORK/t.txt"; : > "$WORK/ts.txt"; : > "$WORK/r.txt"; : > "$WORK/rs.txt"; : > "$WORK/parts.txt"
for i in $(seq 0 "$RUNS"); do
  fresh; eval "timed $install_cmd /LOG=\$ROOT/run.log" > /dev/null
  read -r w parts < <(awk '
    function secs(f) { gsub(/[()]/, "", f); return f + 0 }
    /Action (started|ended): TSetupActionExtract$/ {split($2, t, ":"); s = t[1] * 3600 + t[2] * 60 + t[3]; if ($5 == "started:") a = s; else b = s}
    /The product package was decoded, its checksums checked/ {dec = secs($(NF-1))}
    /The uninstaller was copied ahead:/ {cp = secs($(NF-1))}
    /Flushed to the disk:/ {fl += secs($(NF-1))}
    /Wrote [0-9]+ files \(/ {wait = secs($9)}
    END {printf "%.3f %.3f %.3f %.3f %.3f\n", b - a - wait, dec, cp, fl, wait}' "$ROOT/run.log")
  fresh; mkdir -p "$DEST"; t=$(timed tar -x -C "$DEST" -f "$WORK/product.tar" | cut -d' ' -f1)
  fresh; mkdir -p "$DEST"; ts=$(timed sh -c 'tar -x -C "$1" -f "$2" && sync -f "$1"' sh "$DEST" "$WORK/product.tar" | cut -d' ' -f1)
  [ "$i" = 0 ] && continue
  echo "$w" >> "$WORK/w.txt"; echo "$t" >> "$WORK/t.txt"; echo "$ts" >> "$WORK/ts.txt"; echo "$parts" >> "$WORK/parts.txt"
  awk -v a="$w" -v b="$t" 'BEGIN {printf "%.4f\n", a / b}' >> "$WORK/r.txt"
  awk -v a="$w" -v b="$ts" 'BEGIN {printf "%.4f\n", a / b}' >> "$WORK/rs.txt"
done
printf '%-44s A %6ss  B %6ss  A/B %s (min %s, max %s)\n' "extraction (from the log) vs tar -x" \
  "$(median < "$WORK/w.txt")" "$(median < "$WORK/t.txt")" "$(median < "$WORK/r.txt")" \
  "$(sort -g "$WORK/r.txt" | head -1)" "$(sort -g "$WORK/r.txt" | tail -1)"
printf '%-44s A %6ss  B %6ss  A/B %s (min %s, max %s)\n' "extraction (from the log) vs tar -x && sync" \
  "$(median < "$WORK/w.txt")" "$(median < "$WORK/ts.txt")" "$(median < "$WORK/rs.txt")" \
  "$(sort -g "$WORK/rs.txt" | head -1)" "$(sort -g "$WORK/rs.txt" | tail -1)"
printf '%-44s decode %ss, extraction %ss (of it the flushes %ss; waited for the decode besides %ss), uninstaller copy during the decode %ss\n' \
  "  the parts (medians, from the log)" "$(cut -d' ' -f1 "$WORK/parts.txt" | median)" "$(median < "$WORK/w.txt")" \
  "$(cut -d' ' -f3 "$WORK/parts.txt" | median)" "$(cut -d' ' -f4 "$WORK/parts.txt" | median)" \
  "$(cut -d' ' -f2 "$WORK/parts.txt" | median)"

# Over the same tree an installation is an update: it first archives the
# installed files into "!Backup/" (a ZIP with Deflate), unless NOBACKUP.
pair "re-install over identical files vs fresh" \
  : "$install_cmd" \
  fresh "$install_cmd"
pair "re-install with /NOBACKUP vs fresh" \
  : "$install_cmd /NOBACKUP" \
  fresh "$install_cmd"

# What the run's journal costs: the same runs without it (a switch that
# exists only in a sandbox, for this measurement). The updates run over the
# installation the run before left.
nojournal="env SETUP_BENCH_NO_JOURNAL=1"
pair "update with the journal vs without" \
  : "$install_cmd" \
  : "$nojournal $install_cmd"
pair "fresh install with the journal vs without" \
  fresh "$install_cmd" \
  fresh "$nojournal $install_cmd"

# Peak RSS of a fresh silent install against the size of the product tree.
fresh; read -r _ rss < <(eval "timed $install_cmd")
awk -v r="$rss" -v t="$TREE_BYTES" 'BEGIN {printf "%-44s %.1f MiB = %.3f x the product (%.1f MiB)\n", "peak RSS of a silent install", r / 1024, r * 1024 / t, t / 1048576}'

# Start-up without a window: a dry run decides the run and prints it.
if [ -f "$BUILD/ORVO-Setup" ]; then
  pair "start-up (dry run): big installer vs the demo" fresh "$dry $INSTALLER /AUTO=\$DEST" fresh "$dry $BUILD/ORVO-Setup /AUTO=\$DEST"
fi

# Time to the first window, offscreen: the process ends when the first window
# is shown (SETUP_FIRST_WINDOW=exit).
if [ -f "$BUILD/ORVO-Setup" ] && [ -z "${NO_WINDOW:-}" ]; then
  first="env SETUP_SYSROOT=\$ROOT TMPDIR=\$ROOT/tmp LANG=en_US.UTF-8 QT_QPA_PLATFORM=offscreen SETUP_FIRST_WINDOW=exit"
  pair "first window: big installer vs the demo" fresh "$first $INSTALLER" fresh "$first $BUILD/ORVO-Setup"
  for what in "$INSTALLER" "$BUILD/ORVO-Setup"; do
    fresh; : > "$WORK/fw.txt"
    for i in $(seq 1 "$RUNS"); do eval "timed $first \"$what\"" | cut -d' ' -f1 >> "$WORK/fw.txt"; done
    printf '%-44s %s s (median of %s)\n' "first window: $(basename "$what")" "$(median < "$WORK/fw.txt")" "$RUNS"
  done
fi
rm -rf "$WORK/roots"
