#!/bin/sh
# Builds the tests of the net, http and site layers with ThreadSanitizer in
# their own tree (build-tsan) and runs them; any report stops the run.
# The window's tests are left out: Qt's own libraries are not instrumented.
# Builds take the shared build lock so that parallel builds on the machine
# queue instead of competing for its cores.
set -e
cd "$(dirname "$0")/.."
scripts/install-deps.sh

BUILD_DIR=${BUILD_DIR:-build-tsan}
LOCK=${VELANOX_BUILD_LOCK:-/tmp/velanox-build.lock}
LAYERS="net http site"

targets=""
for layer in $LAYERS; do
  targets="$targets $(sed -n 's/^velanox_test(\([A-Za-z0-9_]*\).*/\1/p' "tests/$layer/CMakeLists.txt")"
done

# shellcheck disable=SC2086
flock "$LOCK" cmake -S . -B "$BUILD_DIR" -G Ninja -DVELANOX_TSAN=ON ${CMAKE_OPTIONS:-} >/dev/null
# shellcheck disable=SC2086
flock "$LOCK" cmake --build "$BUILD_DIR" -j2 --target $targets

# halt_on_error: the first race fails its test program, and so the run.
# The suppressions name only reports whose cause lies outside the project.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(pwd)/scripts/tsan.supp ${TSAN_OPTIONS:-}"
# Every layer runs even when an earlier one failed, so one run shows all.
status=0
for layer in $LAYERS; do
  # shellcheck disable=SC2086
  ctest --test-dir "$BUILD_DIR/tests/$layer" --output-on-failure -j2 ${CTEST_OPTIONS:-} || status=1
done
exit $status
