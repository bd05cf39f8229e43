#!/usr/bin/env bash
# Where one build of the program spends its time under a wrk load: system
# calls and context switches per answered request, then a perf profile of
# the whole process, kernel included: shares by thread and by library, and
# the hottest symbols.
#
#   bench/profile.sh BINARY [URL_PATH] [-- WRK_ARGS...]
#
# URL_PATH defaults to /index.html (see bench/serve_fixture.sh for the site),
# WRK_ARGS to "-t2 -c50 -d5s". Needs perf (linux-perf) and the right to
# trace the process (root, or perf_event_paranoid at most 1). The profile
# stays in the printed folder for `perf report -i`. Loopback only; bounded;
# stops what it started.
set -euo pipefail

if [ $# -lt 1 ]; then
  sed -n '2,13p' "$0" >&2
  exit 2
fi
BINARY=$(realpath "$1")
shift
URL_PATH=/index.html
if [ $# -gt 0 ] && [ "$1" != "--" ]; then URL_PATH=$1; shift; fi
[ "${1:-}" = "--" ] && shift
WRK_ARGS=("$@")
[ ${#WRK_ARGS[@]} -gt 0 ] || WRK_ARGS=(-t2 -c50 -d5s)

HERE=$(cd "$(dirname "$0")" && pwd)
WORK=$(mktemp -d /tmp/velanox-profile.XXXXXX)
RESULTS=$(mktemp -d /tmp/velanox-profile-results.XXXXXX)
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
start_server "$BINARY"
URL="http://127.0.0.1:$PORT$URL_PATH"
echo "path $URL_PATH, wrk ${WRK_ARGS[*]}; results in $RESULTS"

# Counts first, without call graphs, so that the recording does not weigh on them.
perf stat -e raw_syscalls:sys_enter,context-switches -p "$SERVER_PID" \
  -o "$RESULTS/stat.txt" -- timeout 120 wrk "${WRK_ARGS[@]}" "$URL" >"$RESULTS/wrk-stat.txt"
requests=$(awk '/requests in/ { print $1 }' "$RESULTS/wrk-stat.txt")
awk -v n="$requests" '
  /raw_syscalls:sys_enter/ { gsub(",", "", $1); calls = $1 }
  /context-switches/ { gsub(",", "", $1); switches = $1 }
  END { printf "%d requests: %.1f system calls and %.2f context switches per request\n",
               n, calls / n, switches / n }' "$RESULTS/stat.txt"
grep "Requests/sec" "$RESULTS/wrk-stat.txt"

perf record -q -g -p "$SERVER_PID" -o "$RESULTS/perf.data" -- \
  timeout 120 wrk "${WRK_ARGS[@]}" "$URL" >"$RESULTS/wrk-record.txt" 2>/dev/null
# Shares by thread, by library, then the hottest symbols.
report() {
  perf report -i "$RESULTS/perf.data" --no-children -g none --stdio "$@" 2>/dev/null |
    grep -E '^ +[0-9]' | cut -c1-110
}
{
  echo "by thread:"
  report --sort comm | head -8
  echo "by library:"
  report --sort dso | head -8
  echo "hottest symbols:"
  report --sort dso,symbol | head -40
} | tee "$RESULTS/top.txt"
