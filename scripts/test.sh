#!/usr/bin/env bash
# Installs what is missing, cross-builds everything and runs the whole test suite under
# Wine. Usage: scripts/test.sh [build-dir] (default: build).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="${1:-$here/build}"

bash "$here/scripts/setup.sh"
cmake -S "$here" -B "$build" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchain-mingw-i686.cmake" >/dev/null
cmake --build "$build"
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 8 ] && jobs=8
cd "$build"
ctest --output-on-failure -j "$jobs"
