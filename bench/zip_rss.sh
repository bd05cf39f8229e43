#!/usr/bin/env bash
# The server's memory while it streams a large folder as a zip archive.
#
#   bench/zip_rss.sh BINARY [GIB]     # GIB defaults to 2
#
# Makes a folder of GIB GiB (files of 256 MiB, sparse so that making them
# costs no disk, plus 2000 small files in 20 sub-folders and, with ZIP64=1,
# one more file of 4.5 GiB so that the archive needs zip64 records), starts
# BINARY offscreen on a free loopback port, and downloads "/big/?zip" with
# curl while sampling the server's resident memory (VmRSS) every 0.1 s.
# Prints the resident memory before, its peak during the download, the
# archive's size and the rate. The archive is not kept: its last 1 MiB is
# written at its offset into a sparse file of its size, and Python's
# zipfile reads the directory there, checking every entry's name and size.
# Loopback only; stops what it started.
set -euo pipefail

if [ $# -lt 1 ]; then
  sed -n '2,15p' "$0" >&2
  exit 2
fi
BINARY=$(realpath "$1")
GIB=${2:-2}
HERE=$(cd "$(dirname "$0")" && pwd)
WORK=$(mktemp -d /tmp/velanox-zip.XXXXXX)
SAMPLER_PID=
cleanup() {
  [ -n "$SAMPLER_PID" ] && kill "$SAMPLER_PID" 2>/dev/null || true
  stop_server
  rm -rf "$WORK"
}
trap cleanup EXIT
# shellcheck source=bench/serve_fixture.sh
. "$HERE/serve_fixture.sh"

make_site
BIG="$WORK/www/big"
mkdir -p "$BIG"
for i in $(seq $((GIB * 4))); do truncate -s 256M "$BIG/part-$i.bin"; done
[ "${ZIP64:-0}" = 1 ] && truncate -s 4608M "$BIG/huge.bin"
python3 - "$BIG" <<'PY'
import os, sys
for d in range(20):
    folder = os.path.join(sys.argv[1], "dossier-%02d" % d)
    os.makedirs(folder)
    for f in range(100):
        with open(os.path.join(folder, "fichier-%03d.txt" % f), "w") as out:
            out.write("contenu %d %d\n" % (d, f) * 50)
PY
# name -> size, as the archive should list it
python3 - "$BIG" >"$WORK/expected.txt" <<'PY'
import os, sys
root = sys.argv[1]
print("big/ 0")
for here, folders, files in os.walk(root):
    rel = os.path.relpath(here, os.path.dirname(root))
    for f in folders: print("%s/%s/ 0" % (rel, f))
    for f in files: print("%s/%s %d" % (rel, f, os.path.getsize(os.path.join(here, f))))
PY

start_server "$BINARY"
rss() { awk '/^VmRSS/ {print $2}' "/proc/$SERVER_PID/status"; }
curl -s -o /dev/null "http://127.0.0.1:$PORT/big/"  # the handler's first use
BEFORE=$(rss)
( peak=0; while sleep 0.1; do v=$(rss) || break; [ "$v" -gt "$peak" ] && peak=$v && echo "$peak" >"$WORK/peak"; done ) &
SAMPLER_PID=$!

START=$(date +%s.%N)
curl -s -N "http://127.0.0.1:$PORT/big/?zip" | python3 -c '
import sys
tail = bytearray(); total = 0; keep = 1 << 20
while True:
    block = sys.stdin.buffer.read(1 << 20)
    if not block: break
    total += len(block); tail += block
    if len(tail) > 2 * keep: del tail[:len(tail) - keep]
tail = tail[-keep:]
with open(sys.argv[1], "wb") as out:
    out.truncate(total); out.seek(total - len(tail)); out.write(tail)
print(total)' "$WORK/tail.zip" >"$WORK/size"
END=$(date +%s.%N)
kill "$SAMPLER_PID" 2>/dev/null || true
wait "$SAMPLER_PID" 2>/dev/null || true
SAMPLER_PID=
PEAK=$(cat "$WORK/peak" 2>/dev/null || echo "$BEFORE")
SIZE=$(cat "$WORK/size")

python3 - "$WORK/tail.zip" "$WORK/expected.txt" <<'PY'
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
got = sorted("%s %d" % (i.filename, i.file_size) for i in z.infolist())
want = sorted(open(sys.argv[2]).read().split("\n")[:-1])
if got != want:
    print("the archive's directory differs from the folder:", set(got) ^ set(want))
    sys.exit(1)
big = [i for i in z.infolist() if i.file_size >= 1 << 32]
print("directory: %d entries, names and sizes as in the folder%s" % (
    len(got), ", %d above 4 GiB (zip64)" % len(big) if big else ""))
PY
python3 - "$BEFORE" "$PEAK" "$SIZE" "$START" "$END" "$(cut -d' ' -f1-3 /proc/loadavg)" <<'PY'
import sys
before, peak, size, start, end, load = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5]), sys.argv[6]
print("archive: %.2f GiB in %.1f s (%.0f MiB/s), load %s" % (size / 2**30, end - start, size / 2**20 / (end - start), load))
print("server RSS: %.1f MiB before, %.1f MiB peak during the download (+%.1f MiB)" % (before / 1024, peak / 1024, (peak - before) / 1024))
PY
