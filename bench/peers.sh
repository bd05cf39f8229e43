#!/usr/bin/env bash
# Side-by-side benchmark of VELANOX against the servers a user would pick
# instead: nginx, lighttpd, `php -S` and `python3 -m http.server`, all serving
# one fixture folder on loopback. Every measurement runs the servers in turn,
# three rounds, and bench/peers_summary.py prints the medians and the ratio of
# VELANOX to each peer.
#
#   bench/peers.sh                 # from the top of the repository, as root
#   DURATION=5s ROUNDS=3 bench/peers.sh
#
# Loopback only (every client targets 127.0.0.1), bounded (every load run has
# a duration, every wait a time limit) and it stops by itself, ending only the
# servers it started. Installs wrk, nginx, lighttpd and php-cli from Debian
# when missing and builds VELANOX in Release (tree build-bench).
#
# Environment: DURATION (wrk -d, default 5s), ROUNDS (default 3),
# BUILD_DIR (default build-bench), RESULTS (folder for raw output; default a
# fresh temporary folder, kept), SKIP_BUILD=1 to use the existing executable,
# ONLY="nginx lighttpd" to run a subset of the servers.
set -euo pipefail

DURATION=${DURATION:-5s}
ROUNDS=${ROUNDS:-3}
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build-bench}
RESULTS=${RESULTS:-$(mktemp -d /tmp/velanox-peers-results.XXXXXX)}
HOST=127.0.0.1
IDLE_CONNECTIONS=500   # connections held for the memory figures
MANY_CONNECTIONS=1000  # connections held while a new client must still be served

declare -A PORT=()
read -r -a SERVERS <<<"${ONLY:-velanox nginx lighttpd phps python}"
# Peers that generate a folder listing, and peers that run PHP.
# lighttpd answers most concurrent listing requests with 503, so it is left out.
LISTERS=(velanox nginx python)
PHP_RUNNERS=(velanox phps)

WORK=$(mktemp -d /tmp/velanox-peers.XXXXXX)
chmod 755 "$WORK"   # nginx workers run as www-data and must read the fixture
SITE="$WORK/velanox/www"
# shellcheck source=bench/server_processes.sh
. "$HERE/server_processes.sh"

# --- tools -----------------------------------------------------------------------

install_missing() {
  # Only what the servers of this run need: ONLY=velanox installs no peer.
  local missing=()
  command -v wrk >/dev/null || missing+=(wrk)
  if contains nginx "${SERVERS[@]}"; then
    command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || missing+=(nginx)
  fi
  if contains lighttpd "${SERVERS[@]}"; then
    command -v lighttpd >/dev/null || [ -x /usr/sbin/lighttpd ] || missing+=(lighttpd)
  fi
  command -v php >/dev/null || missing+=(php-cli)
  command -v curl >/dev/null || missing+=(curl)
  [ ${#missing[@]} -eq 0 ] && return 0
  log "installing ${missing[*]}"
  # Keep the packages' own services from starting on their default ports.
  local policy_added=0
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
    chmod 755 /usr/sbin/policy-rc.d
    policy_added=1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" \
    >"$WORK/apt.log" 2>&1 || { cat "$WORK/apt.log" >&2; return 1; }
  [ $policy_added -eq 1 ] && rm -f /usr/sbin/policy-rc.d
  return 0
}

build_velanox() {
  if [ "${SKIP_BUILD:-0}" = 1 ] && [ -x "$BUILD_DIR/velanox" ]; then return 0; fi
  local lock=(flock /tmp/velanox-build.lock)
  command -v flock >/dev/null || lock=()
  if [ ! -f "$BUILD_DIR/build.ninja" ]; then
    "${lock[@]}" cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DVELANOX_TESTS=OFF >/dev/null
  fi
  log "building VELANOX (Release)"
  "${lock[@]}" cmake --build "$BUILD_DIR" --target velanox -j2 >/dev/null
}

# --- fixture ---------------------------------------------------------------------

make_fixture() {
  mkdir -p "$SITE/dir100"
  python3 - "$SITE" <<'PY'
import os, sys
site = sys.argv[1]
head = b"<html><head><title>VELANOX bench</title></head><body><p>"
tail = b"</p></body></html>\n"
filler = (b"Lorem ipsum dolor sit amet, consectetur adipiscing elit. " * 40)
with open(os.path.join(site, "index.html"), "wb") as f:
    f.write(head + filler[:1024 - len(head) - len(tail)] + tail)
pattern = bytes(range(256))
with open(os.path.join(site, "file100k.bin"), "wb") as f:
    f.write(pattern * (100 * 1024 // 256))
with open(os.path.join(site, "file20m.bin"), "wb") as f:
    block = pattern * 4096
    for _ in range(20 * 1024 * 1024 // len(block)):
        f.write(block)
for i in range(100):
    with open(os.path.join(site, "dir100", f"file-{i:03d}.txt"), "wb") as f:
        f.write(b"file %d\n" % i)
with open(os.path.join(site, "hello.php"), "w") as f:
    f.write('<?php echo "Hello, world!\\n";\n')
PY
  chmod -R a+rX "$WORK/velanox"
}

# --- servers ---------------------------------------------------------------------

start_velanox() {
  local dir="$WORK/velanox"
  cp "$BUILD_DIR/velanox" "$dir/velanox"
  rm -f "$dir/velanox.log"
  printf '[GENERAL]\nport=%s\nactiverDemarrage=1\nmodeLog=0\nphp=%s\n' \
    "${PORT[velanox]}" "$(command -v php)" >"$dir/velanox.ini"
  QT_QPA_PLATFORM=offscreen "$dir/velanox" >"$WORK/velanox.out" 2>&1 &
  PID[velanox]=$!
}

start_nginx() {
  local dir="$WORK/nginx"
  mkdir -p "$dir/tmp"
  chown www-data "$dir/tmp" 2>/dev/null || true
  # Debian's shipped configuration, reduced to what serving these files needs:
  # access log on, sendfile on, two workers, the same keep-alive defaults.
  cat >"$dir/nginx.conf" <<EOF
user www-data;
worker_processes 2;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 768; }
http {
  sendfile on;
  tcp_nopush on;
  types_hash_max_size 2048;
  include /etc/nginx/mime.types;
  default_type application/octet-stream;
  access_log $dir/access.log;
  client_body_temp_path $dir/tmp/body;
  proxy_temp_path $dir/tmp/proxy;
  fastcgi_temp_path $dir/tmp/fastcgi;
  uwsgi_temp_path $dir/tmp/uwsgi;
  scgi_temp_path $dir/tmp/scgi;
  server {
    listen $HOST:${PORT[nginx]};
    root $SITE;
    index index.html;
    location /dir100/ { autoindex on; }
  }
}
EOF
  nginx -e "$dir/error.log" -c "$dir/nginx.conf" -g 'daemon off;' &
  PID[nginx]=$!
}

start_lighttpd() {
  local dir="$WORK/lighttpd"
  mkdir -p "$dir"
  chown www-data "$dir" 2>/dev/null || true  # it opens its error log as www-data
  cat >"$dir/lighttpd.conf" <<EOF
server.modules = ( "mod_dirlisting", "mod_staticfile" )
server.document-root = "$SITE"
server.bind = "$HOST"
server.port = ${PORT[lighttpd]}
server.pid-file = "$dir/lighttpd.pid"
server.errorlog = "$dir/error.log"
server.username = "www-data"
server.groupname = "www-data"
index-file.names = ( "index.html" )
mimetype.assign = ( ".html" => "text/html", ".txt" => "text/plain", "" => "application/octet-stream" )
\$HTTP["url"] =~ "^/dir100/" { dir-listing.activate = "enable" }
EOF
  lighttpd -D -f "$dir/lighttpd.conf" &
  PID[lighttpd]=$!
}

start_phps() {
  php -S "$HOST:${PORT[phps]}" -t "$SITE" >"$WORK/phps.out" 2>&1 &
  PID[phps]=$!
}

start_python() {
  python3 -m http.server --bind "$HOST" --directory "$SITE" "${PORT[python]}" \
    >"$WORK/python.out" 2>&1 &
  PID[python]=$!
}

# A port nothing listens on, on the IPv4 and IPv6 wildcard addresses (VELANOX
# listens on both).
free_port() {
  python3 - <<'PY'
import socket
for _ in range(100):
    v4 = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    v4.bind(("0.0.0.0", 0))
    port = v4.getsockname()[1]
    try:
        v6 = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
        v6.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        v6.bind(("::", port))
        v6.close()
    except OSError:
        v4.close()
        continue
    v4.close()
    print(port)
    break
PY
}

# Whether the server answering on the port is the one this script started:
# VELANOX logs its start; the others are the only listener of their port.
is_ours() {
  local name=$1
  if [ "$name" = velanox ]; then
    grep -q "Activation du serveur HTTP." "$WORK/velanox/velanox.log" 2>/dev/null
  else
    kill -0 "${PID[$name]}" 2>/dev/null
  fi
}

start_server() {
  local name=$1
  PORT[$name]=$(free_port)
  "start_$name"
  for _ in $(seq 100); do
    if curl -s -o /dev/null -m 1 "http://$HOST:${PORT[$name]}/index.html" && is_ours "$name"; then
      return 0
    fi
    sleep 0.1
  done
  log "$name did not answer on port ${PORT[$name]}"
  [ "$name" = velanox ] && cat "$WORK/velanox.out" >&2
  return 1
}

# Resident memory of a server: the process and its children, in KiB.
rss_kib() {
  local pid=$1 total=0 value
  for p in $pid $(pgrep -P "$pid" || true); do
    value=$(awk '/^VmRSS:/ {print $2}' "/proc/$p/status" 2>/dev/null || true)
    total=$((total + ${value:-0}))
  done
  echo "$total"
}

record() { printf '%s\t%s\t%s\t%s\t%s\n' "$@" >>"$RESULTS/values.tsv"; }

# --- measurements ------------------------------------------------------------------

# run_wrk MEASURE SERVER ROUND PATH WRK-ARGS...
run_wrk() {
  local measure=$1 server=$2 round=$3 path=$4
  shift 4
  local out="$RESULTS/wrk/$measure/$server"
  mkdir -p "$out"
  timeout 120 wrk -d "$DURATION" "$@" "http://$HOST:${PORT[$server]}$path" \
    >"$out/$round.txt" 2>&1 || true
}

contains() { local x=$1; shift; for y in "$@"; do [ "$x" = "$y" ] && return 0; done; return 1; }

throughput_round() {
  local round=$1 s
  log "round $round"
  for s in "${SERVERS[@]}"; do run_wrk ka_c50 "$s" "$round" /index.html -t2 -c50; done
  for s in "${SERVERS[@]}"; do run_wrk ka_c1 "$s" "$round" /index.html -t1 -c1 --latency; done
  for s in "${SERVERS[@]}"; do
    run_wrk close_c50 "$s" "$round" /index.html -t2 -c50 -H 'Connection: close'
  done
  for s in "${SERVERS[@]}"; do run_wrk f100k_c10 "$s" "$round" /file100k.bin -t2 -c10; done
  for s in "${SERVERS[@]}"; do run_wrk f20m_c2 "$s" "$round" /file20m.bin -t2 -c2 --timeout 10s; done
  for s in "${SERVERS[@]}"; do
    contains "$s" "${LISTERS[@]}" && run_wrk list_c10 "$s" "$round" /dir100/ -t2 -c10
  done
  for s in "${SERVERS[@]}"; do
    contains "$s" "${PHP_RUNNERS[@]}" || continue
    run_wrk php_c1 "$s" "$round" /hello.php -t1 -c1 --latency --timeout 10s
    run_wrk php_c4 "$s" "$round" /hello.php -t2 -c4 --latency --timeout 10s
  done
  local bare
  bare=$(python3 "$HERE/process_cost.py" --runs 30 --cwd "$SITE" -- php hello.php)
  record php_bare machine "$round" median_ms "${bare#median_ms=}"
  bare=$(python3 "$HERE/process_cost.py" --parallel 4 --seconds 5 --cwd "$SITE" -- php hello.php)
  record php_bare machine "$round" per_second "${bare#per_second=}"
}

# hold SERVER COUNT: holds COUNT idle keep-alive connections; sets HOLD_PID,
# HOLD_READY and HOLD_RELEASE; returns once they are all open (or 90 s).
hold() {
  local server=$1 count=$2
  HOLD_READY="$WORK/hold.$server.$count.ready"
  HOLD_RELEASE="$WORK/hold.$server.$count.release"
  HOLD_OUT="$WORK/hold.$server.$count.out"
  python3 "$HERE/hold_connections.py" "$HOST" "${PORT[$server]}" "$count" \
    "$HOLD_READY" "$HOLD_RELEASE" --max-seconds 90 >"$HOLD_OUT" &
  HOLD_PID=$!
  for _ in $(seq 900); do [ -e "$HOLD_READY" ] && return 0; sleep 0.1; done
}

# Lets the held connections go; sets HOLD_OPEN to those still open by then.
# (Not run in a subshell: it must wait for the holder, a child of this shell.)
release() {
  touch "$HOLD_RELEASE"
  wait "$HOLD_PID" 2>/dev/null || true
  HOLD_OPEN=$(sed -n 's/^open=//p' "$HOLD_OUT")
}

memory_of() {
  local server=$1 round=$2 pid idle held open
  start_server "$server" || return 0
  pid=${PID[$server]}
  for _ in 1 2 3; do curl -s -o /dev/null -m 5 "http://$HOST:${PORT[$server]}/index.html"; done
  sleep 1
  idle=$(rss_kib "$pid")
  hold "$server" "$IDLE_CONNECTIONS"
  sleep 1
  held=$(rss_kib "$pid")
  release
  open=$HOLD_OPEN
  record mem "$server" "$round" idle_kib "$idle"
  record mem "$server" "$round" held_kib "$held"
  record mem "$server" "$round" open "${open:-0}"
  if [ "${open:-0}" -gt 0 ]; then
    record mem "$server" "$round" per_conn_kib "$(awk -v a="$held" -v b="$idle" -v n="$open" \
      'BEGIN {printf "%.2f", (a - b) / n}')"
  fi
  if [ "$server" = velanox ]; then
    local code
    hold "$server" "$MANY_CONNECTIONS"
    code=$(curl -s -o /dev/null -w '%{http_code}' -m 10 "http://$HOST:${PORT[$server]}/index.html" || true)
    release
    open=$HOLD_OPEN
    record mem1000 "$server" "$round" open "${open:-0}"
    record mem1000 "$server" "$round" new_client "${code:-0}"
  fi
  stop_server "$server"
}

# --- main ----------------------------------------------------------------------------

ulimit -n 8192
install_missing
contains velanox "${SERVERS[@]}" && build_velanox
make_fixture
mkdir -p "$RESULTS"
: >"$RESULTS/values.tsv"

log "memory"
for round in $(seq "$ROUNDS"); do
  for s in "${SERVERS[@]}"; do memory_of "$s" "$round"; done
done

log "throughput, $ROUNDS rounds of ${DURATION} per run"
started=()
for s in "${SERVERS[@]}"; do start_server "$s" && started+=("$s"); done
SERVERS=("${started[@]}")
for round in $(seq "$ROUNDS"); do throughput_round "$round"; done
for s in "${SERVERS[@]}"; do stop_server "$s"; done

{
  echo "Run of $(date -u '+%Y-%m-%d %H:%M UTC') on $(nproc) cores," \
    "$(awk -F': ' '/model name/ {print $2; exit}' /proc/cpuinfo)," \
    "$(free -g | awk '/Mem:/ {print $2}') GiB, kernel $(uname -r)"
  echo "VELANOX $(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo '?'), Release;" \
    "$(contains nginx "${SERVERS[@]}" && nginx -v 2>&1 | sed 's/.*: //;s/$/,/')" \
    "$(contains lighttpd "${SERVERS[@]}" && lighttpd -v 2>&1 | head -1 | cut -d' ' -f1 | sed 's/$/,/')" \
    "PHP $(php -r 'echo PHP_VERSION;'), Python $(python3 -c 'import platform; print(platform.python_version())')," \
    "$(wrk -v 2>&1 | head -1 | cut -d' ' -f1-2); wrk -d $DURATION, $ROUNDS rounds, medians"
  echo
  python3 "$HERE/peers_summary.py" "$RESULTS"
} | tee "$RESULTS/summary.md"
log "raw output in $RESULTS"
