#!/usr/bin/env bash
# VELANOX over HTTPS against nginx over HTTPS on the same certificate and
# key (the one VELANOX makes at its first HTTPS start), both on loopback:
# 1 KiB keep-alive (wrk -c50) and a 100 KiB file (wrk -c10), the servers in
# turn, ROUNDS rounds; prints each median and the ratio VELANOX / nginx
# (above 1: VELANOX serves more requests per second).
#
#   bench/https_peers.sh             # from the top of the repository, as root
#   DURATION=5s ROUNDS=3 SKIP_BUILD=1 bench/https_peers.sh
#
# Bounded (each wrk run has a duration, each wait a limit), it ends only the
# servers it started. Needs wrk and nginx (installed from Debian when
# missing) and builds VELANOX in Release (tree build-bench).
set -euo pipefail

DURATION=${DURATION:-5s}
ROUNDS=${ROUNDS:-3}
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build-bench}
HOST=127.0.0.1

WORK=$(mktemp -d /tmp/velanox-https.XXXXXX)
chmod 755 "$WORK"  # nginx workers run as www-data and must read the site
SITE="$WORK/velanox/www"
RESULTS="$WORK/results"
mkdir -p "$SITE" "$RESULTS"
# shellcheck source=bench/server_processes.sh
. "$HERE/server_processes.sh"

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

missing=()
command -v wrk >/dev/null || missing+=(wrk)
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || missing+=(nginx)
if [ ${#missing[@]} -gt 0 ]; then
  log "installing ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
export PATH="$PATH:/usr/sbin"

if [ "${SKIP_BUILD:-0}" != 1 ] || [ ! -x "$BUILD_DIR/velanox" ]; then
  if [ ! -f "$BUILD_DIR/build.ninja" ]; then
    flock /tmp/velanox-build.lock cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja \
      -DCMAKE_BUILD_TYPE=Release -DVELANOX_TESTS=OFF >/dev/null
  fi
  log "building VELANOX (Release)"
  flock /tmp/velanox-build.lock cmake --build "$BUILD_DIR" --target velanox -j2 >/dev/null
fi

python3 - "$SITE" <<'PY'
import os, sys
site = sys.argv[1]
head = b"<html><head><title>VELANOX bench</title></head><body><p>"
tail = b"</p></body></html>\n"
filler = b"Lorem ipsum dolor sit amet, consectetur adipiscing elit. " * 40
with open(os.path.join(site, "index.html"), "wb") as f:
    f.write(head + filler[:1024 - len(head) - len(tail)] + tail)
with open(os.path.join(site, "file100k.bin"), "wb") as f:
    f.write(bytes(range(256)) * (100 * 1024 // 256))
PY

PLAIN_PORT=$(free_port)
declare -A PORT=([velanox]=$(free_port) [nginx]=$(free_port))

start_velanox() {
  cp "$BUILD_DIR/velanox" "$WORK/velanox/velanox"
  printf '[GENERAL]\nport=%s\nactiverDemarrage=1\nmodeLog=-1\nhttps=1\nportHttps=%s\n' \
    "$PLAIN_PORT" "${PORT[velanox]}" >"$WORK/velanox/velanox.ini"
  QT_QPA_PLATFORM=offscreen "$WORK/velanox/velanox" >/dev/null 2>&1 </dev/null &
  PID[velanox]=$!
}

start_nginx() {
  local dir="$WORK/nginx"
  mkdir -p "$dir/tmp"
  chown www-data "$dir/tmp" 2>/dev/null || true
  cat >"$dir/nginx.conf" <<CONF
user www-data;
worker_processes 2;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 768; }
http {
  sendfile on;
  tcp_nopush on;
  include /etc/nginx/mime.types;
  default_type application/octet-stream;
  access_log $dir/access.log;
  client_body_temp_path $dir/tmp/body;
  proxy_temp_path $dir/tmp/proxy;
  fastcgi_temp_path $dir/tmp/fastcgi;
  uwsgi_temp_path $dir/tmp/uwsgi;
  scgi_temp_path $dir/tmp/scgi;
  ssl_protocols TLSv1.2 TLSv1.3;
  ssl_session_cache shared:SSL:1m;
  server {
    listen $HOST:${PORT[nginx]} ssl;
    ssl_certificate $WORK/velanox/velanox-cert.pem;
    ssl_certificate_key $WORK/velanox/velanox-key.pem;
    root $SITE;
  }
}
CONF
  nginx -e "$dir/error.log" -c "$dir/nginx.conf" -g 'daemon off;' &
  PID[nginx]=$!
}

wait_for() {
  for _ in $(seq 100); do
    curl -sk -o /dev/null -m 1 "https://$HOST:$1/index.html" && return 0
    sleep 0.1
  done
  log "nothing answers on $1"
  exit 1
}

start_velanox
wait_for "${PORT[velanox]}"
start_nginx
wait_for "${PORT[nginx]}"
log "both serve the certificate $(openssl x509 -in "$WORK/velanox/velanox-cert.pem" -noout -fingerprint -sha256)"

# run MEASURE SERVER ROUND PATH WRK-ARGS...
run() {
  local measure=$1 server=$2 round=$3 path=$4
  shift 4
  timeout 120 wrk -d "$DURATION" "$@" "https://$HOST:${PORT[$server]}$path" \
    >"$RESULTS/$measure.$server.$round" 2>&1 || true
}

for round in $(seq "$ROUNDS"); do
  log "round $round of $ROUNDS"
  for s in velanox nginx; do run ka1k_c50 "$s" "$round" /index.html -t2 -c50; done
  for s in velanox nginx; do run f100k_c10 "$s" "$round" /file100k.bin -t2 -c10; done
done

python3 - "$RESULTS" "$ROUNDS" <<'PY'
import os, re, statistics, sys
results, rounds = sys.argv[1], int(sys.argv[2])
def rate(path):
    text = open(path).read()
    match = re.search(r"Requests/sec:\s+([\d.]+)", text)
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)|Socket errors: (.*)", text)
    return float(match.group(1)) if match else 0.0, errors.group(0) if errors else ""
for measure, title in (("ka1k_c50", "1 KiB keep-alive, 50 connections"),
                       ("f100k_c10", "100 KiB file, 10 connections")):
    medians = {}
    for server in ("velanox", "nginx"):
        rates = [rate(os.path.join(results, f"{measure}.{server}.{r}")) for r in range(1, rounds + 1)]
        medians[server] = statistics.median(r for r, _ in rates)
        notes = "; ".join(sorted({e for _, e in rates if e}))
        print(f"{title:40} {server:8} {medians[server]:10.0f} req/s  "
              f"rounds: {' '.join(f'{r:.0f}' for r, _ in rates)}  {notes}")
    ratio = medians["velanox"] / medians["nginx"] if medians["nginx"] else float("nan")
    print(f"{title:40} ratio VELANOX / nginx: {ratio:.2f}")
PY
