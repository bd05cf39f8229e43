#!/usr/bin/env bash
# Instructions the server's own code spends per answered request, counted
# by valgrind's callgrind over a fixed number of keep-alive requests: a
# figure that does not depend on how busy the machine is (this machine's
# virtual CPUs offer no hardware counters to `perf stat`). User space only;
# the kernel's share shows in bench/syscalls_per_request.sh.
#
#   bench/instructions_per_request.sh BINARY [URL_PATH] [REQUESTS]
#
# URL_PATH defaults to /index.html (see bench/serve_fixture.sh for the
# site), REQUESTS to 2000 (sent one after the other on one connection,
# after 200 unmeasured ones). Loopback only; bounded; stops what it started.
set -euo pipefail

if [ $# -lt 1 ]; then
  sed -n '2,12p' "$0" >&2
  exit 2
fi
BINARY=$(realpath "$1")
URL_PATH=${2:-/index.html}
REQUESTS=${3:-2000}

HERE=$(cd "$(dirname "$0")" && pwd)
WORK=$(mktemp -d /tmp/velanox-instructions.XXXXXX)
SERVER_PID=
# shellcheck source=bench/serve_fixture.sh
. "$HERE/serve_fixture.sh"
cleanup() {
  stop_server
  rm -rf "$WORK"
}
trap cleanup EXIT

# Requests one after the other on one keep-alive connection; each answer
# read whole (by its Content-Length) before the next request leaves.
ask() {
  python3 - "$PORT" "$URL_PATH" "$1" <<'PY'
import socket, sys
port, path, count = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
request = f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode()
with socket.create_connection(("127.0.0.1", port), timeout=60) as s:
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    data = b""
    for _ in range(count):
        s.sendall(request)
        while b"\r\n\r\n" not in data:
            data += s.recv(65536)
        head, _, data = data.partition(b"\r\n\r\n")
        if not head.startswith(b"HTTP/1.1 200 "):
            sys.exit("not a 200: " + head.split(b"\r\n")[0].decode())
        length = int(head.lower().split(b"content-length:")[1].split(b"\r\n")[0])
        while len(data) < length:
            data += s.recv(65536)
        data = data[length:]
PY
}

make_site
cp "$BINARY" "$WORK/velanox"
printf '[GENERAL]\nport=%s\nactiverDemarrage=1\nmodeLog=0\nphp=%s\n' \
  "$PORT" "$(command -v php || true)" >"$WORK/velanox.ini"
QT_QPA_PLATFORM=offscreen valgrind --tool=callgrind --instr-atstart=no \
  --callgrind-out-file="$WORK/callgrind.out" "$WORK/velanox" >/dev/null 2>"$WORK/valgrind.txt" \
  </dev/null &
SERVER_PID=$!
for _ in $(seq 600); do
  curl -s -o /dev/null -m 2 "http://127.0.0.1:$PORT$URL_PATH" && break
  sleep 0.2
done
ask 200
callgrind_control -i on "$SERVER_PID" >/dev/null 2>&1
ask "$REQUESTS"
callgrind_control -d "$SERVER_PID" >/dev/null 2>&1
callgrind_control -i off "$SERVER_PID" >/dev/null 2>&1
[ -n "${KEEP:-}" ] && cp "$WORK"/callgrind.out.* "$KEEP"
total=$(awk '/^(summary|totals):/ { print $2; exit }' "$WORK"/callgrind.out.*)
echo "$REQUESTS requests of $URL_PATH: $total instructions, $((total / REQUESTS)) per request"
