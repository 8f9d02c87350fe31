#!/usr/bin/env bash
# Installs what is missing, cross-builds everything and runs the whole test suite under
# Wine, then replays the fuzz targets' seeds and kept findings natively under the
# sanitizers. Usage: scripts/test.sh [build-dir] (default: build).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="${1:-$here/build}"

bash "$here/scripts/setup.sh"
cmake -S "$here" -B "$build" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchain-mingw-i686.cmake" >/dev/null
cmake --build "$build"
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 8 ] && jobs=8
status=0
(cd "$build" && ctest --output-on-failure -j "$jobs") || status=1

# The pure pieces again, built natively with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer, 64- and 32-bit: every seed and kept finding runs once.
listed=$(bash "$here/fuzz/build.sh" "$build")
mapfile -t trees <<<"$listed"
for tree in "${trees[@]}"; do
    (cd "$tree" && ctest --output-on-failure -j "$jobs") || status=1
done
exit "$status"
