#!/bin/sh
# Installs what is missing, builds and starts VELANOX.
set -e
cd "$(dirname "$0")"
scripts/install-deps.sh
# The same tree as ./test.sh: only the program is built here.
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target velanox
if [ -z "$DISPLAY" ] && [ -z "$WAYLAND_DISPLAY" ] && [ -z "$QT_QPA_PLATFORM" ]; then
  echo "No display found: starting VELANOX on Qt's offscreen platform."
  export QT_QPA_PLATFORM=offscreen
fi
exec build/velanox "$@"
