#!/usr/bin/env bash
# Builds soak.exe and runs it under Wine: the component loaded through its export and driven
# for N cycles in one process (default 1000; a few minutes). soak.exe counts its handles,
# threads and commit charge itself; this script reads the same process from Linux at the
# same two points, after the warm-up and at the end (/proc/PID/status: RssAnon, the
# anonymous memory it has touched, beside VmRSS and VmData), and prints those figures
# before soak.exe's own last line:
#   soak cycles N failures N handles_growth N threads_growth N private_growth_kb N temp_files_left N
# Exits 1 when a target is missed: failures, handle, thread or temporary-file growth above
# 0, or commit growth of 512 kB or more.
# Usage: scripts/soak.sh [--cycles N] [--build DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cycles=1000
build="$here/build"

usage() { sed -n 's/^# Usage: //p' "$0" >&2; exit 2; }
while [ $# -gt 0 ]; do
    case "$1" in
        --cycles) [ $# -ge 2 ] || usage; cycles=$2; shift 2 ;;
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
     --cycles "$cycles" --handshake "$work") >"$out" 2>"$work/err.log" &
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
line=$(tr -d '\r' <"$out" | grep '^soak cycles' | tail -n 1 || true)
if [ -z "$line" ]; then
    echo "soak: soak.exe ended (exit $rc) without its figures" >&2
    exit 1
fi
echo "$line"
read -r _ _ n _ failures _ handles _ threads _ memory _ left <<<"$line"
if [ "$rc" -ne 0 ] || [ "$failures" -ne 0 ] || [ "$handles" -gt 0 ] || [ "$threads" -gt 0 ] ||
   [ "$memory" -ge 512 ] || [ "$left" -ne 0 ]; then
    exit 1
fi
