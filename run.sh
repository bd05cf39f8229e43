#!/bin/sh
# Installs what is missing, builds and starts VELANOX.
set -e
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELANOX_TESTS=OFF >/dev/null
cmake --build build
if [ -z "$DISPLAY" ] && [ -z "$WAYLAND_DISPLAY" ] && [ -z "$QT_QPA_PLATFORM" ]; then
  echo "No display found: starting VELANOX on Qt's offscreen platform."
  export QT_QPA_PLATFORM=offscreen
fi
exec build/velanox "$@"
