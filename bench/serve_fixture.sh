# shellcheck shell=bash
# Sourced by the benchmarks that run one build of the program on a small
# site: writes the site, starts and stops the program on a free loopback
# port. The caller sets WORK (a folder of its own) and removes it.
#
#   make_site            $WORK/www: index.html (1 KiB), file100k.bin, dir100/ (100 files)
#   start_server BINARY  offscreen, log mode Standard; sets SERVER_PID and PORT
#   stop_server

make_site() {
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
}

start_server() {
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

stop_server() {
  [ -n "${SERVER_PID:-}" ] || return 0
  kill "$SERVER_PID" 2>/dev/null || true
  wait "$SERVER_PID" 2>/dev/null || true
  SERVER_PID=
}
