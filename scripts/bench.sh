#!/usr/bin/env bash
# Builds the benchmark and runs it under Wine, then ends with one line per figure,
# "name value", in a fixed order; a figure that does not apply is left out.
# Usage: scripts/bench.sh [--plugins DIR --item FILE] [build-dir] (default: build).
# With an item, it prints the stream figures for that item and the plug-in of DIR that
# claims it, and nothing else.
#
# Compared pairs run in interleaved rounds of at least a second each; a ratio's line is the
# median of the rounds' ratios, with NAME_min and NAME_max beside it.
#
# To pin it, run the whole script under taskset (taskset -c 0,1 scripts/bench.sh). The Wine
# prefix is chosen by the script's CPU affinity, so a pinned run gets a wineserver of its
# own, started from the pinned script and pinned with it. isolated_vs_direct_4cores is
# isolated_vs_direct run again on four cores: the script's own when it has four or more,
# else the first four online CPUs that take in the script's (0-3 for a run pinned to 0,1),
# with a prefix of its own named after that mask.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
plugins="" item=""
while [ $# -gt 0 ]; do
    case "$1" in
        --plugins) plugins=$2; shift 2 ;;
        --item) item=$2; shift 2 ;;
        -*) echo "usage: scripts/bench.sh [--plugins DIR --item FILE] [build-dir]" >&2; exit 1 ;;
        *) break ;;
    esac
done
if [ -n "$item" ] && [ -z "$plugins" ]; then
    echo "bench: --item needs --plugins DIR, the folder of the plug-in that plays it" >&2
    exit 1
fi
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

# The CPU numbers of a list such as 0-3,6, one a line.
cpu_numbers() {
    local part
    for part in ${1//,/ }; do
        case "$part" in
            *-*) seq "${part%-*}" "${part#*-}" ;;
            *) echo "$part" ;;
        esac
    done
}

# Four CPUs for isolated_vs_direct_4cores, as a taskset list; empty when the machine has
# fewer. Beside the script's own come the online CPUs above its lowest, then those below.
four_cpus() {
    local own online chosen c
    own=$(cpu_numbers "$(taskset -pc $$ | awk -F': ' '{print $NF}')")
    if [ "$(echo "$own" | wc -l)" -ge 4 ]; then
        echo "$own" | paste -sd, -
        return
    fi
    online=$(cpu_numbers "$(cat /sys/devices/system/cpu/online)")
    [ "$(echo "$online" | wc -l)" -ge 4 ] || return 0
    chosen=$own
    for c in $(echo "$online" | awk -v low="$(echo "$own" | head -n 1)" '$1 > low') \
             $(echo "$online" | sort -rn | awk -v low="$(echo "$own" | head -n 1)" '$1 < low'); do
        [ "$(echo "$chosen" | wc -l)" -ge 4 ] && break
        echo "$chosen" | grep -qx "$c" || chosen=$(printf '%s\n%s' "$chosen" "$c")
    done
    echo "$chosen" | sort -n | paste -sd, -
}

# bench.exe isolated-stream on the four CPUs, its figure lines renamed.
run_four_cores() {
    local cpus mask=0 c
    cpus=$(four_cpus)
    if [ -z "$cpus" ]; then
        echo "  fewer than four CPUs here: isolated_vs_direct_4cores skipped" | tee -a "$log"
        return 0
    fi
    for c in ${cpus//,/ }; do mask=$((mask | (1 << c))); done
    echo "Isolated stream on four cores ($cpus):" | tee -a "$log"
    taskset -c "$cpus" "$here/scripts/wine-run.sh" "$build/bench-wine-$(printf '%x' "$mask")" \
        "$build/bin/bench.exe" isolated-stream "$@" 2>/dev/null | tr -d '\r' |
        sed -E 's/\bisolated_vs_direct(_min|_max)?\b/isolated_vs_direct_4cores\1/g' | tee -a "$log"
}

ratios="bridge_vs_direct service_vs_direct pull_vs_direct item_decode_vs_direct"
if [ -n "$item" ]; then
    run stream --plugins "$plugins" --item "$item"
    names="$ratios isolated_item_vs_in_process"
else
    dir=()
    [ -n "$plugins" ] && dir=(--plugins "$plugins")
    run stream "${dir[@]}"
    run convert
    run start "${dir[@]}"
    run growth "${dir[@]}"
    run seek "${dir[@]}"
    run pull "${dir[@]}"
    run isolation "${dir[@]}"
    run_four_cores "${dir[@]}"
    run write
    names="$ratios isolated_item_vs_in_process_play
           isolated_item_vs_in_process_pull isolated_vs_direct isolated_vs_direct_4cores
           pull_ahead_overlap parallel8_vs_1
           convert8_vs_memcpy convert16_vs_memcpy convert24_vs_memcpy convert32_vs_memcpy
           convert64_vs_memcpy first_block_ms isolated_open_ms first_item_open_ms
           isolated_lookup_us late_seek_ms
           stream_growth_kb host_process_kb
           host_write_ns_per_sample host_write24_ns_per_sample host_write32_ns_per_sample"
fi

echo
for name in $names; do
    for line in "$name" "${name}_min" "${name}_max"; do
        grep -E "^$line [-0-9.]+\$" "$log" | tail -n 1 || true
    done
done
