#!/bin/sh
# Installs what is missing, builds and starts VELANOX.
set -e
cd "$(dirname "$0")"
scripts/install-deps.sh
# The same tree as ./test.sh: only the program is built here.
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target velanox
# Without a display VELANOX serves at once and prints its log (Ctrl+C stops it).
exec build/velanox "$@"
