#!/usr/bin/env bash
# Gzip-encoded static text against nginx with "gzip on", in one run on this
# machine: requests per second for a 100 KiB CSS file asked with
# "Accept-Encoding: gzip", and their ratio.
#
#   bench/gzip_peer.sh BINARY          # RUNS=3 rounds of DURATION=5 s, -c50
#
# nginx runs Debian's shipped nginx.conf (gzip on, access log on, sendfile),
# paths moved to the work folder, with "gzip_types text/css" so that the CSS
# is compressed at all; once at its default level (1) and once at level 6,
# the level the program compresses at. The program runs offscreen, log mode
# Standard. Both answers are checked to be gzip and to inflate to the file
# before anything is measured. Each round measures every server in turn;
# the ratio printed is the median over rounds. Loopback only; stops what it
# started.
set -euo pipefail

if [ $# -lt 1 ]; then
  sed -n '2,16p' "$0" >&2
  exit 2
fi
BINARY=$(realpath "$1")
RUNS=${RUNS:-3}
DURATION=${DURATION:-5}
CONNECTIONS=${CONNECTIONS:-50}
HERE=$(cd "$(dirname "$0")" && pwd)
WORK=$(mktemp -d /tmp/velanox-gzip.XXXXXX)
NGINX_PIDS=()
cleanup() {
  stop_server
  for pid in "${NGINX_PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$WORK"
}
trap cleanup EXIT
# shellcheck source=bench/serve_fixture.sh
. "$HERE/serve_fixture.sh"

make_site
# 100 KiB of CSS as sites write it: rules that repeat with other names and values.
python3 - "$WORK/www/style.css" <<'PY'
import sys
rules = []
i = 0
while sum(map(len, rules)) < 102400:
    rules.append(".block-%d .item-%d:hover{color:#%06x;margin:%dpx %dpx;padding:0 %dem;"
                 "font:%dpx/1.4 system-ui,sans-serif;border:1px solid rgba(0,0,0,.%d)}\n"
                 % (i, i % 17, (i * 2654435761) % 0xFFFFFF, i % 13, i % 7, i % 5, 12 + i % 6, i % 9))
    i += 1
open(sys.argv[1], "w").write("".join(rules)[:102400])
PY
chmod -R a+rX "$WORK"

start_server "$BINARY"
VX_PORT=$PORT

start_nginx() { # start_nginx NAME PORT LEVEL
  local name=$1 port=$2 level=$3
  sed -e "s#^pid .*#pid $WORK/$name.pid;#" \
      -e "s#/var/log/nginx/#$WORK/$name-#g" \
      -e "s#include /etc/nginx/sites-enabled/\*;#include $WORK/$name-site.conf;#" \
      /etc/nginx/nginx.conf >"$WORK/$name.conf"
  cat >"$WORK/$name-site.conf" <<CONF
server {
	listen 127.0.0.1:$port;
	root $WORK/www;
	server_name _;
	gzip_types text/css;
	gzip_comp_level $level;
	location / { try_files \$uri =404; }
}
CONF
  nginx -c "$WORK/$name.conf" -g 'daemon off;' 2>"$WORK/$name.err" &
  NGINX_PIDS+=($!)
  for _ in $(seq 50); do
    curl -s -o /dev/null -m 1 "http://127.0.0.1:$port/style.css" && return 0
    sleep 0.1
  done
  echo "nginx ($name) did not answer" >&2
  exit 1
}
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
NGINX1_PORT=$(free_port)
start_nginx nginx-gzip1 "$NGINX1_PORT" 1
NGINX6_PORT=$(free_port)
start_nginx nginx-gzip6 "$NGINX6_PORT" 6

check() { # check NAME PORT: gzip on the wire, the file's bytes once inflated
  local headers
  headers=$(curl -s -D - -o "$WORK/$1.gz" -H 'Accept-Encoding: gzip' "http://127.0.0.1:$2/style.css")
  if ! grep -qi '^content-encoding: gzip' <<<"$headers"; then
    echo "$1: the answer is not gzip-encoded" >&2
    exit 1
  fi
  gzip -dc <"$WORK/$1.gz" | cmp -s - "$WORK/www/style.css" || {
    echo "$1: the answer does not inflate to the file" >&2
    exit 1
  }
  echo "$1: $(stat -c %s "$WORK/$1.gz") bytes on the wire for $(stat -c %s "$WORK/www/style.css")"
}
check velanox "$VX_PORT"
check nginx-gzip1 "$NGINX1_PORT"
check nginx-gzip6 "$NGINX6_PORT"

rate() { # rate PORT: requests per second
  wrk -t2 -c"$CONNECTIONS" -d"${DURATION}s" -H 'Accept-Encoding: gzip' \
    "http://127.0.0.1:$1/style.css" | awk '/^Requests\/sec/ {print $2}'
}
echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
R1=()
R6=()
for round in $(seq "$RUNS"); do
  vx=$(rate "$VX_PORT")
  n1=$(rate "$NGINX1_PORT")
  n6=$(rate "$NGINX6_PORT")
  echo "round $round: velanox $vx req/s, nginx gzip level 1 $n1 req/s, nginx gzip level 6 $n6 req/s"
  R1+=("$(python3 -c "print($vx / $n1)")")
  R6+=("$(python3 -c "print($vx / $n6)")")
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
printf 'gzip 100 KiB CSS, -c%s: velanox / nginx (level 1) = %.2fx, velanox / nginx (level 6) = %.2fx (median of %s)\n' \
  "$CONNECTIONS" "$(median "${R1[@]}")" "$(median "${R6[@]}")" "$RUNS"
