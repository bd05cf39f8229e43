#!/bin/sh
# Installs the Debian packages VELANOX needs, doing nothing when every one is
# already present.
#
#   scripts/install-deps.sh          what ./run.sh and ./test.sh need
#   scripts/install-deps.sh tools    that, plus the checks, fuzz targets and
#                                    benchmarks of .ci/run (clang, its runtime,
#                                    clang-format, clang-tidy, Google Benchmark)
set -e

# Build, program and tests (chromium: a listing test reads the page as a browser does;
# desktop-file-utils: the menu entry is checked as desktops read it;
# openssl: HTTPS tests read certificates and speak TLS with its client).
PACKAGES="cmake ninja-build g++ pkg-config qt6-base-dev qt6-translations-l10n libqrencode-dev \
libgl-dev libicu-dev libgtest-dev libgmock-dev php-cli php-cgi media-types curl python3 \
chromium desktop-file-utils"
# The site password and HTTPS (OpenSSL; its client speaks TLS in the tests).
PACKAGES="$PACKAGES libssl-dev openssl"
# Folders as zip archives (libarchive; unzip reads them in the tests), compressed text (zlib).
PACKAGES="$PACKAGES libarchive-dev zlib1g-dev unzip"
# Checks, fuzz targets and benchmarks.
TOOLS="clang libclang-rt-14-dev clang-format clang-tidy libbenchmark-dev"

[ "${1:-}" = tools ] && PACKAGES="$PACKAGES $TOOLS"

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0

echo "Installing:$missing"
if [ "$(id -u)" -eq 0 ]; then
  SUDO=""
elif command -v sudo >/dev/null 2>&1; then
  SUDO="sudo"
else
  echo "Missing packages:$missing (run as root or install sudo)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $missing
