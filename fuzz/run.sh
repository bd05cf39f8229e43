#!/bin/sh
# Builds the fuzz targets (clang, libFuzzer, ASan + UBSan) in build-fuzz and
# runs each one for SECONDS seconds from its seed corpus. Fails when a target
# crashes, leaks, times out or breaks one of its checked properties; the
# input that did it is kept in fuzz/out/artifacts/<target>/.
#
#   fuzz/run.sh [SECONDS] [TARGET...]     (60 seconds and every target by default)
#
# Corpora grown by earlier runs are kept in fuzz/out/corpus/<target>/ and
# reused; the seeds in fuzz/corpus/<target>/ are never written to.
set -e
cd "$(dirname "$0")/.."
SECONDS_PER_TARGET=${1:-60}
[ $# -gt 0 ] && shift
BUILD_DIR=${FUZZ_BUILD_DIR:-build-fuzz}
OUT=fuzz/out

scripts/install-deps.sh tools

# Builds share the machine: take the build lock when the tool exists, and
# never use more than two jobs.
LOCK=""
command -v flock >/dev/null 2>&1 && LOCK="flock /tmp/velanox-build.lock"
CC=clang CXX=clang++ $LOCK cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DVELANOX_FUZZ=ON -DVELANOX_TESTS=OFF >/dev/null
$LOCK cmake --build "$BUILD_DIR" -j2 --target velanox_fuzzers

if [ $# -gt 0 ]; then
  TARGETS="$*"
else
  TARGETS=$(cd fuzz/corpus && ls -d fuzz_* | tr '\n' ' ')
fi

failed=""
for target in $TARGETS; do
  binary="$BUILD_DIR/fuzz/$target"
  if [ ! -x "$binary" ]; then
    echo "fuzz: $target: no such target in $BUILD_DIR" >&2
    failed="$failed $target"
    continue
  fi
  mkdir -p "$OUT/corpus/$target" "$OUT/artifacts/$target"
  log="$OUT/$target.log"
  if "$binary" -max_total_time="$SECONDS_PER_TARGET" -rss_limit_mb=2048 -timeout=10 \
      -print_final_stats=1 -artifact_prefix="$OUT/artifacts/$target/" \
      "$OUT/corpus/$target" "fuzz/corpus/$target" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1)
    echo "fuzz: $target: clean, $runs runs, $speed exec/s, $cov"
  else
    echo "fuzz: $target: FAILED (log $log, inputs in $OUT/artifacts/$target/)" >&2
    grep -E 'ERROR|property failed|SUMMARY|Test unit written' "$log" | head -n 10 >&2 || true
    failed="$failed $target"
  fi
done

if [ -n "$failed" ]; then
  echo "fuzz: failing targets:$failed" >&2
  exit 1
fi
echo "fuzz: every target ran ${SECONDS_PER_TARGET} s without a finding"
