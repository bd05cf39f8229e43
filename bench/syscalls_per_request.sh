#!/usr/bin/env bash
# System calls per answered request of one build, by name, counted with
# `strace -c -f` over a keep-alive wrk load of the 1 KiB page, with the site
# folder as a real folder and as a link to one.
#
#   bench/syscalls_per_request.sh BINARY [URL_PATH] [-- WRK_ARGS...]
#
# URL_PATH defaults to /index.html (see bench/serve_fixture.sh for the
# site), WRK_ARGS to "-t1 -c4 -d4s". Needs strace and the right to trace
# the process (root). Loopback only; bounded; stops what it started.
set -euo pipefail

if [ $# -lt 1 ]; then
  sed -n '2,10p' "$0" >&2
  exit 2
fi
BINARY=$(realpath "$1")
shift
URL_PATH=/index.html
if [ $# -gt 0 ] && [ "$1" != "--" ]; then URL_PATH=$1; shift; fi
[ "${1:-}" = "--" ] && shift
WRK_ARGS=("$@")
[ ${#WRK_ARGS[@]} -gt 0 ] || WRK_ARGS=(-t1 -c4 -d4s)

HERE=$(cd "$(dirname "$0")" && pwd)
WORK=$(mktemp -d /tmp/velanox-syscalls.XXXXXX)
SERVER_PID=
STRACE_PID=
# shellcheck source=bench/serve_fixture.sh
. "$HERE/serve_fixture.sh"
cleanup() {
  [ -n "$STRACE_PID" ] && kill "$STRACE_PID" 2>/dev/null || true
  stop_server
  rm -rf "$WORK"
}
trap cleanup EXIT

make_site
mv "$WORK/www" "$WORK/site"
for layout in folder link; do
  if [ "$layout" = folder ]; then
    mv "$WORK/site" "$WORK/www"
  else
    ln -s "$WORK/site" "$WORK/www"
  fi
  start_server "$BINARY"
  URL="http://127.0.0.1:$PORT$URL_PATH"
  # Warm: the first answers fill caches that the count should not see.
  timeout 30 wrk -t1 -c1 -d1s "$URL" >/dev/null
  strace -c -f -p "$SERVER_PID" -o "$WORK/strace.txt" 2>/dev/null &
  STRACE_PID=$!
  sleep 1
  requests=$(timeout 120 wrk "${WRK_ARGS[@]}" "$URL" | awk '/requests in/ { print $1 }')
  kill -INT "$STRACE_PID"
  wait "$STRACE_PID" 2>/dev/null || true
  STRACE_PID=
  stop_server
  if [ "$layout" = folder ]; then mv "$WORK/www" "$WORK/site"; else rm "$WORK/www"; fi
  echo "site folder as a $layout: $requests requests ($URL_PATH, wrk ${WRK_ARGS[*]})"
  awk -v n="$requests" '
    $NF ~ /^[a-z_0-9]+$/ && $(NF-1) ~ /^[0-9]+$/ && $NF != "total" {
      # "% time seconds usecs/call calls [errors] syscall"
      calls = (NF == 6) ? $(NF-2) : $(NF-1)
      errors = (NF == 6) ? $(NF-1) : 0
      total += calls
      printf "  %-16s %7.2f per request (%d failed)\n", $NF, calls / n, errors
    }
    END { printf "  %-16s %7.2f per request\n", "all", total / n }' "$WORK/strace.txt" |
    sort -k2 -n -r
done
