#!/bin/sh
# Installs what is missing, builds and runs every test.
# BUILD_DIR and extra CMake options (CMAKE_OPTIONS) select other trees.
set -e
cd "$(dirname "$0")"
scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
# shellcheck disable=SC2086
cmake -S . -B "$BUILD_DIR" -G Ninja ${CMAKE_OPTIONS:-} >/dev/null
cmake --build "$BUILD_DIR"
cd "$BUILD_DIR"
export QT_QPA_PLATFORM=offscreen
ctest --output-on-failure -j2 ${CTEST_OPTIONS:-}
