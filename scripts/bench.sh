#!/usr/bin/env bash
# Builds the benchmark and runs it under Wine, then ends with one line per figure,
# "name value", in a fixed order. Usage: scripts/bench.sh [build-dir] (default: build).
#
# To pin it, run the whole script under taskset (taskset -c 0,1 scripts/bench.sh). The Wine
# prefix is chosen by the script's CPU affinity, so a pinned run gets a wineserver of its
# own, started from the pinned script and pinned with it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="${1:-$here/build}"

bash "$here/scripts/setup.sh"
cmake -S "$here" -B "$build" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchain-mingw-i686.cmake" >/dev/null
cmake --build "$build" --target bench >/dev/null

mask=$(taskset -p $$ 2>/dev/null | awk '{print $NF}')
prefix="$build/bench-wine-${mask:-any}"
log=$(mktemp "${TMPDIR:-/tmp}/bench.XXXXXX")
trap 'rm -f "$log"' EXIT

run() {
    "$here/scripts/wine-run.sh" "$prefix" "$build/bin/bench.exe" "$@" 2>/dev/null | tr -d '\r' | tee -a "$log"
}

run stream
run convert
run start
run growth
run pull

echo
for name in bridge_vs_direct service_vs_direct \
            convert8_vs_memcpy convert16_vs_memcpy convert24_vs_memcpy convert32_vs_memcpy \
            convert64_vs_memcpy first_block_ms stream_growth_kb pull_vs_direct; do
    grep -E "^$name [-0-9.]+\$" "$log" | tail -n 1 || true
done
