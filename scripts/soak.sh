#!/usr/bin/env bash
# Builds soak.exe and runs it under Wine: the component loaded through its export and driven
# for N cycles in one process (default 1000; a few minutes). soak.exe counts its handles,
# threads and commit charge itself; this script reads the same process from Linux at the
# same two points, after the warm-up and at the end (/proc/PID/status: RssAnon, the
# anonymous memory it has touched, beside VmRSS and VmData), and prints those figures
# before soak.exe's own last line:
#   soak cycles N failures N handles_growth N threads_growth N private_growth_kb N temp_files_left N
# --isolated runs it with the component's isolation on: the growth figures are summed over
# soak.exe and every plug-in host it started, the Linux figures are given for the plug-in
# hosts of this build's Wine prefix too (linux_hosts_*), and the line goes on with
#   hosts_at_warmup N hosts_at_end N hosts_after_idle_limit N hosts_after_end_hook N
# (about a minute longer: the pool's idle limit is waited out).
# Exits 1 when a target is missed: failures, handle, thread or temporary-file growth above
# 0, or commit growth of 512 kB or more; isolated also when no plug-in host ran, the two
# measurements saw different numbers of them, more or less than the spare was left after
# the idle limit, or any was left after the end hook.
# Usage: scripts/soak.sh [--cycles N] [--isolated] [--build DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cycles=1000
isolated=()
build="$here/build"

usage() { sed -n 's/^# Usage: //p' "$0" >&2; exit 2; }
while [ $# -gt 0 ]; do
    case "$1" in
        --cycles) [ $# -ge 2 ] || usage; cycles=$2; shift 2 ;;
        --isolated) isolated=(--isolated); shift ;;
        --build) [ $# -ge 2 ] || usage; build=$2; shift 2 ;;
        -h|--help) usage ;;
        *) echo "soak: unknown argument $1" >&2; usage ;;
    esac
done
[[ "$cycles" =~ ^[1-9][0-9]*$ ]] && [ "$cycles" -gt 20 ] ||
    { echo "soak: --cycles takes a whole number above 20 (the warm-up)" >&2; exit 2; }

# The run changes folder, so the build folder is made absolute.
mkdir -p "$build"
build=$(cd "$build" && pwd)

bash "$here/scripts/setup.sh"
cmake -S "$here" -B "$build" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchain-mingw-i686.cmake" >/dev/null
cmake --build "$build" --target soak >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/soak.XXXXXX")
trap 'rm -rf "$work"' EXIT
out="$work/out.log"
(cd "$work" && "$here/scripts/wine-run.sh" "$build/wineprefix" "$build/bin/soak.exe" \
     --cycles "$cycles" "${isolated[@]}" --handshake "$work") >"$out" 2>"$work/err.log" &
runner=$!

# The Wine process of this soak.exe: the one whose command line names our handshake folder.
soak_pid() {
    local p
    for p in /proc/[0-9]*; do
        [ "$(cat "$p/comm" 2>/dev/null)" = soak.exe ] || continue
        tr '\0' ' ' <"$p/cmdline" 2>/dev/null | grep -qF -- "$work" && { echo "${p#/proc/}"; return; }
    done
}

# kB of one /proc/PID/status field.
field() { awk -v f="$1:" '$1 == f { print $2 }' "/proc/$2/status"; }

# The Wine processes of this build's plug-in hosts: Wine starts them detached (their parent is
# init), so they are known by their program and the Wine prefix in their environment.
prefix=$(realpath -m "$build/wineprefix")
host_pids() {
    local p
    for p in /proc/[0-9]*; do
        [ "$(cat "$p/comm" 2>/dev/null)" = winamp_plugin_h ] || continue
        tr '\0' '\n' 2>/dev/null <"$p/environ" | grep -qxF "WINEPREFIX=$prefix" && echo "${p#/proc/}"
    done
}

# kB of one field summed over the plug-in hosts; one that ends meanwhile counts nothing.
hosts_field() {
    local total=0 pid v
    for pid in $2; do
        v=$(field "$1" "$pid" 2>/dev/null || true)
        total=$(( total + ${v:-0} ))
    done
    echo "$total"
}

declare -A linux
for point in warmup end; do
    while ! grep -q "^soak: measured $point" "$out" 2>/dev/null; do
        kill -0 "$runner" 2>/dev/null || break 2
        sleep 0.2
    done
    pid=$(soak_pid)
    if [ -n "$pid" ]; then
        for f in RssAnon VmRSS VmData; do linux[$point.$f]=$(field "$f" "$pid"); done
    fi
    if [ ${#isolated[@]} -gt 0 ]; then
        hosts=$(host_pids)
        linux[$point.hosts]=$(wc -w <<<"$hosts")
        for f in RssAnon VmRSS VmData; do linux[$point.hosts.$f]=$(hosts_field "$f" "$hosts"); done
    fi
    touch "$work/$point"
done
rc=0
wait "$runner" || rc=$?
cat "$work/err.log" >&2
grep -v '^soak: measured' "$out" | tr -d '\r' | grep -v '^soak cycles' || true

if [ -n "${linux[end.RssAnon]:-}" ] && [ -n "${linux[warmup.RssAnon]:-}" ]; then
    for f in RssAnon VmRSS VmData; do
        echo "linux_${f}_growth_kb $(( ${linux[end.$f]} - ${linux[warmup.$f]} ))"
    done
else
    echo "soak: the Wine process of soak.exe was not found in /proc" >&2
fi
if [ -n "${linux[end.hosts]:-}" ] && [ -n "${linux[warmup.hosts]:-}" ]; then
    echo "linux_hosts_at_warmup ${linux[warmup.hosts]}"
    echo "linux_hosts_at_end ${linux[end.hosts]}"
    for f in RssAnon VmRSS VmData; do
        echo "linux_hosts_${f}_growth_kb $(( ${linux[end.hosts.$f]} - ${linux[warmup.hosts.$f]} ))"
    done
fi
line=$(tr -d '\r' <"$out" | grep '^soak cycles' | tail -n 1 || true)
if [ -z "$line" ]; then
    echo "soak: soak.exe ended (exit $rc) without its figures" >&2
    exit 1
fi
echo "$line"
# A figure of the line by its name (after "soak", names and values alternate); one that is
# missing ends the script with exit 1.
figure() { awk -v k="$1" '{ for (i = 2; i < NF; i += 2) if ($i == k) print $(i + 1) }' <<<"$line"; }
whole() { [[ "$1" =~ ^-?[0-9]+$ ]] || { echo "soak: a figure is missing from the line" >&2; exit 1; }; }
failures=$(figure failures) handles=$(figure handles_growth) threads=$(figure threads_growth)
memory=$(figure private_growth_kb) left=$(figure temp_files_left)
for v in "$failures" "$handles" "$threads" "$memory" "$left"; do whole "$v"; done
if [ "$rc" -ne 0 ] || [ "$failures" -ne 0 ] || [ "$handles" -gt 0 ] || [ "$threads" -gt 0 ] ||
   [ "$memory" -ge 512 ] || [ "$left" -ne 0 ]; then
    exit 1
fi
if [ ${#isolated[@]} -gt 0 ]; then
    warmup=$(figure hosts_at_warmup) at_end=$(figure hosts_at_end)
    idle=$(figure hosts_after_idle_limit) ended=$(figure hosts_after_end_hook)
    for v in "$warmup" "$at_end" "$idle" "$ended"; do whole "$v"; done
    if [ "$warmup" -eq 0 ]; then
        echo "soak: no plug-in host ran: isolation did not take" >&2
        exit 1
    fi
    miss=0
    [ "$at_end" -eq "$warmup" ] ||
        { echo "soak: $warmup plug-in hosts at the warm-up, $at_end at the end" >&2; miss=1; }
    [ "$idle" -eq 1 ] ||
        { echo "soak: $idle plug-in hosts after the idle limit, not the spare alone" >&2; miss=1; }
    [ "$ended" -eq 0 ] || { echo "soak: $ended plug-in hosts outlived the end hook" >&2; miss=1; }
    exit "$miss"
fi
