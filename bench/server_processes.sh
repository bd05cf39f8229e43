# shellcheck shell=bash
# Sourced by the benchmarks that run several servers by name: their process
# ids, a time-stamped log line, and a clean-up that ends only the processes
# the script started and removes its WORK folder (set by the caller first).
#
#   PID[name]=$!       after starting a server
#   stop_server NAME   SIGTERM, SIGKILL 5 s later, collected
#   log TEXT...        to standard error, with the time

declare -A PID=()

log() { printf '%s %s\n' "$(date +%T)" "$*" >&2; }

stop_server() {
  local name=$1 pid=${PID[$1]:-}
  [ -n "$pid" ] || return 0
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  unset "PID[$name]"
}

cleanup() {
  for name in "${!PID[@]}"; do stop_server "$name"; done
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
