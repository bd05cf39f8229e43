#!/usr/bin/env bash
# Peak resident memory of the program while a large file is sent to a
# folder of its site: the body goes to the temporary spool, then to the
# folder, through buffers of fixed size, so the peak should not follow the
# file's size.
#
#   bench/upload_rss.sh BINARY [MIB]      # MIB defaults to 1024 (1 GiB)
#
# Starts BINARY (offscreen, uploads on, envoiMax above the file, on a free
# loopback port), reads its peak RSS (VmHWM) once it has served a listing,
# sends a MIB-MiB file with curl -F, checks the file landed whole (size and
# checksum), and prints the peak RSS before and after and the time taken.
# Loopback only; writes 2 x MIB MiB on the disk of $TMPDIR (/tmp); stops
# what it started and removes what it wrote.
set -euo pipefail

if [ $# -lt 1 ]; then
  sed -n '2,15p' "$0" >&2
  exit 2
fi
BINARY=$(realpath "$1")
MIB=${2:-1024}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/velanox-upload.XXXXXX")
SERVER_PID=
cleanup() {
  if [ -n "$SERVER_PID" ]; then
    kill "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/www/depot"
PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cp "$BINARY" "$WORK/velanox"
printf '[GENERAL]\nport=%s\nactiverDemarrage=1\nmodeLog=1\nenvoi=1\nenvoiMax=%s\n' \
  "$PORT" "$(((MIB + 1) * 1024 * 1024))" >"$WORK/velanox.ini"
QT_QPA_PLATFORM=offscreen "$WORK/velanox" >/dev/null 2>&1 </dev/null &
SERVER_PID=$!
for _ in $(seq 100); do
  curl -s -o /dev/null -m 1 "http://127.0.0.1:$PORT/depot/" && break
  sleep 0.1
done

peak_kib() { awk '/^VmHWM/ {print $2}' "/proc/$SERVER_PID/status"; }

# Random bytes: no file system shortcut for zeros, and a delimiter's start
# may turn up anywhere in them.
head -c "$((MIB * 1024 * 1024))" /dev/urandom >"$WORK/source.bin"
want=$(sha256sum <"$WORK/source.bin" | cut -d' ' -f1)
before=$(peak_kib)
start=$(date +%s.%N)
status=$(curl -s -o /dev/null -w '%{http_code}' -m 600 -F "f=@$WORK/source.bin;filename=gros.bin" \
  "http://127.0.0.1:$PORT/depot/")
end=$(date +%s.%N)
after=$(peak_kib)
got=$(sha256sum <"$WORK/www/depot/gros.bin" | cut -d' ' -f1)

echo "upload of $MIB MiB: HTTP $status in $(echo "$end - $start" | bc) s"
echo "file landed whole: $([ "$want" = "$got" ] && echo yes || echo NO)"
echo "peak RSS before: $before KiB; after: $after KiB (grew $((after - before)) KiB)"
[ "$status" = 303 ] && [ "$want" = "$got" ]
