#!/bin/sh
# Soak test of the real program on loopback: mixed traffic from 200
# concurrent clients for a bounded time (default 180 seconds), every
# well-formed answer checked exactly, then the idle-connection limit.
# Stops by itself; exits non-zero when a check failed.
#
#   bench/soak.sh [SECONDS]
#
# CONCURRENCY sets the number of clients; PROGRAM names the velanox
# executable to test (default: build/velanox, built first through the shared
# build lock); SOAK_OPTIONS passes more options to bench/soak.py (for
# example --no-idle-probe).
set -e
cd "$(dirname "$0")/.."
scripts/install-deps.sh tools
DURATION=${1:-180}
LOCK=${VELANOX_BUILD_LOCK:-/tmp/velanox-build.lock}
if [ -z "${PROGRAM:-}" ]; then
  flock "$LOCK" cmake -S . -B build -G Ninja >/dev/null
  flock "$LOCK" cmake --build build -j2 --target velanox
  PROGRAM=build/velanox
fi
# shellcheck disable=SC2086
exec python3 bench/soak.py --program "$PROGRAM" --seconds "$DURATION" \
  --concurrency "${CONCURRENCY:-200}" ${SOAK_OPTIONS:-}
