#!/bin/sh
# Fails when a C++ file of the tree differs from what clang-format (the
# profile in .clang-format) makes of it; prints the files. Run
# `scripts/format-check.sh --fix` to format them in place.
set -e
cd "$(dirname "$0")/.."
files=$(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = --fix ]; then
  # shellcheck disable=SC2086
  clang-format-14 -i $files
  exit 0
fi
bad=""
for f in $files; do
  clang-format-14 --dry-run --Werror "$f" >/dev/null 2>&1 || bad="$bad $f"
done
if [ -n "$bad" ]; then
  echo "Not formatted (scripts/format-check.sh --fix):"
  for f in $bad; do echo "  $f"; done
  exit 1
fi
echo "clang-format: every file formatted"
