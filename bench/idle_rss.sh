#!/usr/bin/env bash
# Resident memory of idle keep-alive connections held against one build of
# the program, and how fast a new client is served meanwhile.
#
#   bench/idle_rss.sh BINARY [COUNT]      # COUNT defaults to 10000
#
# Starts BINARY (offscreen, log mode Standard, on a free loopback port) with
# the descriptor limit at its hard maximum, serves three requests, reads the
# RSS, then holds COUNT connections (each served once, then idle) with
# bench/hold_connections.py, reads the RSS and the thread count again and
# times one new client with curl. Prints the RSS each idle connection adds.
# Loopback only; bounded; stops what it started.
set -euo pipefail

if [ $# -lt 1 ]; then
  sed -n '2,12p' "$0" >&2
  exit 2
fi
BINARY=$(realpath "$1")
COUNT=${2:-10000}
HERE=$(cd "$(dirname "$0")" && pwd)
WORK=$(mktemp -d /tmp/velanox-idle.XXXXXX)
SERVER_PID=
HOLDER_PID=
cleanup() {
  if [ -n "$HOLDER_PID" ]; then
    touch "$WORK/release"
    wait "$HOLDER_PID" 2>/dev/null || true
  fi
  if [ -n "$SERVER_PID" ]; then
    kill "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT
ulimit -n "$(ulimit -Hn)"

mkdir -p "$WORK/www"
head -c 1000 /dev/zero | tr '\0' x >"$WORK/www/index.html"
PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cp "$BINARY" "$WORK/velanox"
printf '[GENERAL]\nport=%s\nactiverDemarrage=1\nmodeLog=0\n' "$PORT" >"$WORK/velanox.ini"
QT_QPA_PLATFORM=offscreen "$WORK/velanox" >/dev/null 2>&1 </dev/null &
SERVER_PID=$!
for _ in $(seq 100); do
  curl -s -o /dev/null -m 1 "http://127.0.0.1:$PORT/index.html" && break
  sleep 0.1
done
for _ in 1 2; do curl -s -o /dev/null -m 5 "http://127.0.0.1:$PORT/index.html"; done

rss_kib() { awk '/^VmRSS/ {print $2}' "/proc/$SERVER_PID/status"; }
threads() { awk '/^Threads/ {print $2}' "/proc/$SERVER_PID/status"; }

sleep 1
idle=$(rss_kib)
idle_threads=$(threads)
python3 "$HERE/hold_connections.py" 127.0.0.1 "$PORT" "$COUNT" "$WORK/ready" "$WORK/release" \
  --max-seconds 300 >"$WORK/hold.out" &
HOLDER_PID=$!
for _ in $(seq 3000); do
  [ -e "$WORK/ready" ] && break
  kill -0 "$HOLDER_PID" 2>/dev/null || { echo "the holder ended early" >&2; cat "$WORK/hold.out" >&2; exit 1; }
  sleep 0.1
done
sleep 2
held=$(rss_kib)
held_threads=$(threads)
new_client=$(curl -s -o /dev/null -w '%{http_code} %{time_total}' -m 10 \
  "http://127.0.0.1:$PORT/index.html" || true)
touch "$WORK/release"
wait "$HOLDER_PID" || true
HOLDER_PID=
open=$(sed -n 's/^open=//p' "$WORK/hold.out")
echo "connections held and still open: ${open:-0} of $COUNT"
echo "RSS idle: $idle KiB; with them: $held KiB"
awk -v i="$idle" -v h="$held" -v n="${open:-0}" \
  'BEGIN { if (n > 0) printf "RSS per idle connection: %.2f KiB\n", (h - i) / n }'
echo "threads idle: $idle_threads; with them: $held_threads"
echo "new client while they are held: HTTP ${new_client% *}, ${new_client#* } s"
