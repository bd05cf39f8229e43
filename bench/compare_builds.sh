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
# shellcheck source=bench/serve_fixture.sh
. "$HERE/serve_fixture.sh"
cleanup() {
  stop_server
  rm -rf "$WORK"
}
trap cleanup EXIT
ulimit -n 8192

make_site

cpu_ticks() { awk '{print $14 + $15}' "/proc/$SERVER_PID/stat"; }
rss_kib() { awk '/^VmRSS/ {print $2}' "/proc/$SERVER_PID/status"; }

echo "path $URL_PATH, wrk ${WRK_ARGS[*]}, $ROUNDS rounds"
for round in $(seq "$ROUNDS"); do
  for which in old new; do
    binary=$OLD
    [ "$which" = new ] && binary=$NEW
    start_server "$binary"
    before=$(cpu_ticks)
    out=$(timeout 120 wrk "${WRK_ARGS[@]}" "http://127.0.0.1:$PORT$URL_PATH")
    after=$(cpu_ticks)
    stop_server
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
  start_server "$binary"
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
  stop_server
  open=$(sed -n 's/^open=//p' "$WORK/hold.out")
  awk -v which="$which" -v i="$idle" -v h="$held" -v n="${open:-0}" \
    'BEGIN { if (n > 0) printf "%s: %.1f KiB of RSS per idle connection (%d held)\n", which, (h - i) / n, n }'
done
