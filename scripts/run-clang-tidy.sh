#!/bin/sh
# Runs clang-tidy (the root .clang-tidy and the folders' own) over the sources of a configured build.
# Usage: scripts/run-clang-tidy.sh [BUILD_DIR] [FOLDER...]
#   BUILD_DIR  a build folder with compile_commands.json (default build/plain)
#   FOLDER     only files under these folders (default: every folder the naming rules cover)
# Prints the findings (warnings); it is not part of ./test.
set -eu
cd "$(dirname "$0")/.."
build=${1:-build/plain}
[ $# -gt 0 ] && shift
if [ ! -f "$build/compile_commands.json" ]; then
  echo "run-clang-tidy: no $build/compile_commands.json; configure that build first" >&2
  exit 2
fi
tidy=$(command -v run-clang-tidy || command -v run-clang-tidy-14 || true)
if [ -z "$tidy" ]; then
  echo "run-clang-tidy: run-clang-tidy not found (Debian package clang-tidy)" >&2
  exit 2
fi
folders=${*:-startup app tools history tests bench client platform protocol}
pattern=""
for folder in $folders; do
  pattern="$pattern${pattern:+|}$(pwd)/$folder/"
done
exec "$tidy" -quiet -p "$build" -j "${KESTRIX_TIDY_JOBS:-4}" "^($pattern).*\\.cpp\$"
