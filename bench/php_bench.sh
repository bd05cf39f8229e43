#!/usr/bin/env bash
# PHP side by side: VELANOX running scripts through its php-cgi FastCGI pool
# against `php -S` (PHP's own development server, run only as a black-box
# peer to measure against), both serving one fixture folder on loopback, in
# one run. Each measurement runs the two servers in turn, ROUNDS rounds, and
# prints the medians and the ratio of VELANOX to php -S.
#
#   bench/php_bench.sh                 # from the top of the repository
#   DURATION=5s ROUNDS=3 bench/php_bench.sh
#
# Measures: hello.php (<?php echo "Hello";) over keep-alive at -c1 and -c4,
# and a page that sleeps 50 ms served 8 at a time (-c8), whose latency shows
# whether requests run together or queue. hello.php is also asked with a
# request that announces an empty body ("Content-Length: 0"), which takes
# the request loop's body path and the gateway's empty FCGI_STDIN.
#
# Loopback only, bounded (every load run has a duration, every wait a limit),
# and it ends only the servers it started. Needs wrk, php-cgi and php-cli
# (installed from Debian when missing, as root); builds VELANOX in Release
# (tree build-bench).
#
# Environment: DURATION (wrk -d, default 5s), ROUNDS (default 3), BUILD_DIR
# (default build-bench), RESULTS (raw output folder; default a fresh
# temporary folder, kept), SKIP_BUILD=1 to use the existing executable.
set -euo pipefail

DURATION=${DURATION:-5s}
ROUNDS=${ROUNDS:-3}
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build-bench}
RESULTS=${RESULTS:-$(mktemp -d /tmp/velanox-php-results.XXXXXX)}
HOST=127.0.0.1

WORK=$(mktemp -d /tmp/velanox-php-bench.XXXXXX)
SITE="$WORK/velanox/www"
declare -A PORT=()
# shellcheck source=bench/server_processes.sh
. "$HERE/server_processes.sh"

install_missing() {
  local missing=()
  command -v wrk >/dev/null || missing+=(wrk)
  command -v php >/dev/null || missing+=(php-cli)
  command -v php-cgi >/dev/null || missing+=(php-cgi)
  command -v curl >/dev/null || missing+=(curl)
  [ ${#missing[@]} -eq 0 ] && return 0
  log "installing ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" \
    >"$WORK/apt.log" 2>&1 || { cat "$WORK/apt.log" >&2; return 1; }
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

make_fixture() {
  mkdir -p "$SITE"
  # wrk drops a Content-Length given with -H; a request function keeps it.
  printf 'local r = "GET /hello.php HTTP/1.1\\r\\nHost: %s\\r\\nContent-Length: 0\\r\\n\\r\\n"\nrequest = function() return r end\n' \
    "$HOST" >"$WORK/empty_body.lua"
  printf '<?php echo "Hello";' >"$SITE/hello.php"
  printf '<?php usleep(50000); echo "ok";' >"$SITE/sleep50.php"
  printf '<h1>VELANOX</h1>' >"$SITE/index.html"
}

start_velanox() {
  local dir="$WORK/velanox"
  cp "$BUILD_DIR/velanox" "$dir/velanox"
  printf '[GENERAL]\nport=%s\nactiverDemarrage=1\nmodeLog=0\nphp=%s\n' \
    "${PORT[velanox]}" "$(command -v php-cgi)" >"$dir/velanox.ini"
  QT_QPA_PLATFORM=offscreen "$dir/velanox" >"$WORK/velanox.out" 2>&1 &
  PID[velanox]=$!
}

start_phps() {
  php -S "$HOST:${PORT[phps]}" -t "$SITE" >"$WORK/phps.out" 2>&1 &
  PID[phps]=$!
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("0.0.0.0", 0)); print(s.getsockname()[1])'
}

start_server() {
  local name=$1
  PORT[$name]=$(free_port)
  "start_$name"
  for _ in $(seq 100); do
    if [ "$(curl -s -m 2 "http://$HOST:${PORT[$name]}/hello.php" || true)" = Hello ]; then return 0; fi
    sleep 0.1
  done
  log "$name did not answer on port ${PORT[$name]}"
  return 1
}

# run_wrk MEASURE SERVER ROUND PATH WRK-ARGS...
run_wrk() {
  local measure=$1 server=$2 round=$3 path=$4
  shift 4
  local out="$RESULTS/wrk/$measure/$server"
  mkdir -p "$out"
  timeout 120 wrk -d "$DURATION" --latency --timeout 10s "$@" \
    "http://$HOST:${PORT[$server]}$path" >"$out/$round.txt" 2>&1 || true
}

summary() {
  python3 - "$RESULTS" "$HERE" <<'PY'
import os, statistics, sys
sys.path.insert(0, sys.argv[2])
from peers_summary import parse_wrk, fmt
results = sys.argv[1]
rows = [("hello_c1", "rps", "hello.php keep-alive, -c1", "req/s"),
        ("hello_c1", "p50", "hello.php keep-alive, -c1, p50 latency", "ms"),
        ("hello_c4", "rps", "hello.php keep-alive, -c4", "req/s"),
        ("hello_c4", "p50", "hello.php keep-alive, -c4, p50 latency", "ms"),
        ("empty_c1", "rps", "hello.php, empty body announced, -c1", "req/s"),
        ("empty_c1", "p50", "hello.php, empty body announced, -c1, p50 latency", "ms"),
        ("empty_c4", "rps", "hello.php, empty body announced, -c4", "req/s"),
        ("sleep_c8", "rps", "50 ms page, -c8", "req/s"),
        ("sleep_c8", "p50", "50 ms page, -c8, p50 latency", "ms"),
        ("sleep_c8", "p99", "50 ms page, -c8, p99 latency", "ms")]
print("| measure | unit | VELANOX (php-cgi pool) | php -S | VELANOX ÷ php -S |")
print("|---|---|---|---|---|")
for measure, metric, label, unit in rows:
    medians, marks = {}, {}
    for server in ("velanox", "phps"):
        folder = os.path.join(results, "wrk", measure, server)
        values, bad = [], False
        for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
            with open(os.path.join(folder, name), errors="replace") as f:
                parsed, failed = parse_wrk(f.read())
            bad = bad or failed
            if metric in parsed:
                values.append(parsed[metric])
        medians[server] = statistics.median(values) if values else None
        marks[server] = "*" if bad else ""
    mine, theirs = medians["velanox"], medians["phps"]
    ratio = f"{mine / theirs:.2f}x" if mine is not None and theirs else "—"
    print(f"| {label} | {unit} | {fmt(mine)}{marks['velanox']} | {fmt(theirs)}{marks['phps']} | {ratio} |")
PY
}

ulimit -n 8192
install_missing
build_velanox
make_fixture
mkdir -p "$RESULTS"
start_server velanox
start_server phps
log "$ROUNDS rounds of $DURATION per run"
for round in $(seq "$ROUNDS"); do
  log "round $round"
  for s in velanox phps; do run_wrk hello_c1 "$s" "$round" /hello.php -t1 -c1; done
  for s in velanox phps; do run_wrk hello_c4 "$s" "$round" /hello.php -t2 -c4; done
  for s in velanox phps; do run_wrk empty_c1 "$s" "$round" / -t1 -c1 -s "$WORK/empty_body.lua"; done
  for s in velanox phps; do run_wrk empty_c4 "$s" "$round" / -t2 -c4 -s "$WORK/empty_body.lua"; done
  for s in velanox phps; do run_wrk sleep_c8 "$s" "$round" /sleep50.php -t2 -c8; done
done
workers=$(pgrep -P "${PID[velanox]}" -c || true)
for s in velanox phps; do stop_server "$s"; done

{
  echo "Run of $(date -u '+%Y-%m-%d %H:%M UTC') on $(nproc) cores," \
    "$(awk -F': ' '/model name/ {print $2; exit}' /proc/cpuinfo), kernel $(uname -r)"
  echo "VELANOX $(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo '?'), Release," \
    "$workers php-cgi workers at the end; PHP $(php -r 'echo PHP_VERSION;');" \
    "$(wrk -v 2>&1 | head -1 | cut -d' ' -f1-2); wrk -d $DURATION, $ROUNDS rounds, medians"
  echo
  summary
} | tee "$RESULTS/summary.md"
log "raw output in $RESULTS"
