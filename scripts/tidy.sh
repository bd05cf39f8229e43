#!/bin/sh
# Runs clang-tidy (the profile in .clang-tidy) over the project's own sources,
# using the compile commands of an existing build tree (default: build).
# Fails on any finding.
set -e
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
LOCK=${VELANOX_BUILD_LOCK:-/tmp/velanox-build.lock}
# shellcheck disable=SC2046
flock "$LOCK" run-clang-tidy-14 -p "$BUILD_DIR" -j2 -quiet $(git ls-files 'src/*.cpp') >"$BUILD_DIR/tidy.log" 2>&1 \
  || { sed 's/\x1b\[[0-9;]*m//g' "$BUILD_DIR/tidy.log" | grep -E -A3 'error:|warning:' | head -100; exit 1; }
echo "clang-tidy: no findings"
