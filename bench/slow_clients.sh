#!/usr/bin/env bash
# Slow clients held against one build: slow heads and clients that never read.
#
#   bench/slow_clients.sh BINARY [SLOW_HEADS] [NON_READERS]     # 1000 and 1000 by default
#
# Starts BINARY (offscreen, log mode Standard, php-cgi, a script time limit of 2 s) on a
# free loopback port with the descriptor limit at its hard maximum, holds the slow clients
# with bench/slow_clients.py, and prints how long a new client's static request, PHP request
# and script past the time limit (504 expected) took meanwhile, with the server's threads.
# Loopback only; bounded; stops what it started.
set -euo pipefail

if [ $# -lt 1 ]; then
  sed -n '2,10p' "$0" >&2
  exit 2
fi
BINARY=$(realpath "$1")
HERE=$(cd "$(dirname "$0")" && pwd)
WORK=$(mktemp -d /tmp/velanox-slow.XXXXXX)
SERVER_PID=
cleanup() {
  if [ -n "$SERVER_PID" ]; then
    kill "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT
ulimit -n "$(ulimit -Hn)"
PHP_CGI=$(command -v php-cgi) || { echo "php-cgi is missing" >&2; exit 1; }

mkdir -p "$WORK/www"
head -c 1000 /dev/zero | tr '\0' x >"$WORK/www/index.html"
head -c $((20 * 1024 * 1024)) /dev/zero >"$WORK/www/big.bin"
printf '<?php echo "hello\\n";\n' >"$WORK/www/hello.php"
printf '<?php sleep(10); echo "late\\n";\n' >"$WORK/www/sleep.php"
PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cp "$BINARY" "$WORK/velanox"
printf '[GENERAL]\nport=%s\nactiverDemarrage=1\nmodeLog=0\nphp=%s\ndelaiPHP=2\n' \
  "$PORT" "$PHP_CGI" >"$WORK/velanox.ini"
QT_QPA_PLATFORM=offscreen "$WORK/velanox" >/dev/null 2>&1 </dev/null &
SERVER_PID=$!
for _ in $(seq 100); do
  curl -s -o /dev/null -m 1 "http://127.0.0.1:$PORT/index.html" && break
  sleep 0.1
done
curl -s -o /dev/null -m 10 "http://127.0.0.1:$PORT/hello.php"
python3 "$HERE/slow_clients.py" "$PORT" "$SERVER_PID" "${2:-1000}" "${3:-1000}"
