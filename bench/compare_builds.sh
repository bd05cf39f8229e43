#!/usr/bin/env bash
# Two builds of the program side by side under the same load, in alternation,
# so that the drift of a shared machine falls on both alike.
#
#   bench/compare_builds.sh OLD_BINARY NEW_BINARY [URL_PATH] [ROUNDS] [-- WRK_ARGS...]
#
# URL_PATH defaults to /index.html (a 1 KiB file; /file100k.bin is 100 KiB,
# /dir100/ lists 100 files),
# ROUNDS to 3, WRK_ARGS to "-t2 -c50 -d4s". Each round starts each binary in
# turn (offscreen, log mode Standard, on a free loopback port), runs wrk and
# prints requests per second and the server's CPU time per answered request.
# Then, per binary, the RSS each of 500 idle keep-alive connections adds.
# Loopback only; bounded; stops what it started.
set -euo pipefail

if [ $# -lt 2 ]; then
  sed -n '2,13p' "$0" >&2
  exit 2
fi
OLD=$(realpath "$1")
NEW=$(realpath "$2")
shift 2
URL_PATH=/index.html
ROUNDS=3
if [ $# -gt 0 ] && [ "$1" != "--" ]; then URL_PATH=$1; shift; fi
if [ $# -gt 0 ] && [ "$1" != "--" ]; then ROUNDS=$1; shift; fi
[ "${1:-}" = "--" ] && shift
WRK_ARGS=("$@")
[ ${#WRK_ARGS[@]} -gt 0 ] || WRK_ARGS=(-t2 -c50 -d4s)

HERE=$(cd "$(dirname "$0")" && pwd)
WORK=$(mktemp -d /tmp/velanox-compare.XXXXXX)
SERVER_PID=
cleanup() {
  [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null && wait "$SERVER_PID" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
ulimit -n 8192

mkdir -p "$WORK/www/dir100"
python3 - "$WORK/www" <<'PY'
import os, sys
site = sys.argv[1]
with open(os.path.join(site, "index.html"), "wb") as f:
    f.write((b"<html><body><p>" + b"x" * 1024)[:1005] + b"</p></body></html>\n")
with open(os.path.join(site, "file100k.bin"), "wb") as f:
    f.write(bytes(i % 251 for i in range(102400)))
for i in range(100):
    with open(os.path.join(site, "dir100", f"file-{i:03d}.txt"), "wb") as f:
        f.write(b"file %d\n" % i)
PY

PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

start() {
  cp "$1" "$WORK/velanox"
  rm -f "$WORK/velanox.log"
  printf '[GENERAL]\nport=%s\nactiverDemarrage=1\nmodeLog=0\nphp=%s\n' \
    "$PORT" "$(command -v php || true)" >"$WORK/velanox.ini"
  QT_QPA_PLATFORM=offscreen "$WORK/velanox" >/dev/null 2>&1 </dev/null &
  SERVER_PID=$!
  for _ in $(seq 100); do
    curl -s -o /dev/null -m 1 "http://127.0.0.1:$PORT/index.html" && return 0
    sleep 0.1
  done
  echo "the server did not answer" >&2
  exit 1
}

stop() {
  kill "$SERVER_PID" 2>/dev/null || true
  wait "$SERVER_PID" 2>/dev/null || true
  SERVER_PID=
}

cpu_ticks() { awk '{print $14 + $15}' "/proc/$SERVER_PID/stat"; }
rss_kib() { awk '/^VmRSS/ {print $2}' "/proc/$SERVER_PID/status"; }

echo "path $URL_PATH, wrk ${WRK_ARGS[*]}, $ROUNDS rounds"
for round in $(seq "$ROUNDS"); do
  for which in old new; do
    binary=$OLD
    [ "$which" = new ] && binary=$NEW
    start "$binary"
    before=$(cpu_ticks)
    out=$(timeout 120 wrk "${WRK_ARGS[@]}" "http://127.0.0.1:$PORT$URL_PATH")
    after=$(cpu_ticks)
    stop
    awk -v which="$which" -v round="$round" -v b="$before" -v a="$after" \
      -v hz="$(getconf CLK_TCK)" '
      /Requests\/sec/ { rps = $2 }
      /requests in/ { n = $1 }
      END { printf "round %d %s: %.0f req/s, %.1f us of server CPU per request\n",
                   round, which, rps, (a - b) / hz * 1e6 / n }' <<<"$out"
  done
done

for which in old new; do
  binary=$OLD
  [ "$which" = new ] && binary=$NEW
  start "$binary"
  sleep 1
  idle=$(rss_kib)
  python3 "$HERE/hold_connections.py" 127.0.0.1 "$PORT" 500 "$WORK/ready" "$WORK/release" \
    --max-seconds 60 >"$WORK/hold.out" &
  holder=$!
  for _ in $(seq 300); do [ -e "$WORK/ready" ] && break; sleep 0.1; done
  sleep 1
  held=$(rss_kib)
  touch "$WORK/release"
  wait "$holder" || true
  rm -f "$WORK/ready" "$WORK/release"
  stop
  open=$(sed -n 's/^open=//p' "$WORK/hold.out")
  awk -v which="$which" -v i="$idle" -v h="$held" -v n="${open:-0}" \
    'BEGIN { if (n > 0) printf "%s: %.1f KiB of RSS per idle connection (%d held)\n", which, (h - i) / n, n }'
done
