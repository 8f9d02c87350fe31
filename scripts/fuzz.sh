#!/usr/bin/env bash
# Builds the native fuzz targets (clang, AddressSanitizer and UndefinedBehaviorSanitizer;
# x86_64 and i386) and fuzzes each for N seconds, all at once up to J at a time. A target's
# i386 build is reported as NAME-i386 and shares the seeds in fuzz/corpus/NAME/ and the
# findings in fuzz/findings/NAME/. The corpus a run grows is kept in BUILD/fuzz-work/.
# Ends with one line per target, "fuzz NAME execs N findings N"; exits 1 when anything
# was found (each finding's input is left in fuzz/findings/NAME/).
# Usage: scripts/fuzz.sh [--seconds N] [--jobs J] [--build DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=60
jobs=""
build="$here/build"

usage() { sed -n 's/^# Usage: //p' "$0" >&2; exit 2; }
while [ $# -gt 0 ]; do
    case "$1" in
        --seconds) [ $# -ge 2 ] || usage; seconds=$2; shift 2 ;;
        --jobs) [ $# -ge 2 ] || usage; jobs=$2; shift 2 ;;
        --build) [ $# -ge 2 ] || usage; build=$2; shift 2 ;;
        -h|--help) usage ;;
        *) echo "fuzz: unknown argument $1" >&2; usage ;;
    esac
done
[[ "$seconds" =~ ^[1-9][0-9]*$ ]] || { echo "fuzz: --seconds takes a whole number above 0" >&2; exit 2; }
[ -z "$jobs" ] || [[ "$jobs" =~ ^[1-9][0-9]*$ ]] || { echo "fuzz: --jobs takes a whole number above 0" >&2; exit 2; }

# Runs change folder, so every path below is absolute.
mkdir -p "$build"
build=$(cd "$build" && pwd)

bash "$here/scripts/setup.sh"
listed=$(bash "$here/fuzz/build.sh" "$build")
mapfile -t trees <<<"$listed"

# One run per target and tree: "label binary name".
runs=()
for tree in "${trees[@]}"; do
    suffix=""
    [ "${tree##*/}" = native-i386 ] && suffix="-i386"
    while IFS= read -r name; do
        [ -n "$name" ] && runs+=("$name$suffix $tree/fuzz_$name $name")
    done <"$tree/fuzz_targets.txt"
done
if [ -z "$jobs" ]; then
    jobs=$(nproc 2>/dev/null || echo 2)
    [ "$jobs" -gt ${#runs[@]} ] && jobs=${#runs[@]}
fi

work="$build/fuzz-work"
mkdir -p "$work"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"

echo "fuzz: ${#runs[@]} targets, $seconds s each, $jobs at a time" >&2
for run in "${runs[@]}"; do
    read -r label binary name <<<"$run"
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
    corpus="$work/corpus/$label"
    findings="$here/fuzz/findings/$name"
    mkdir -p "$corpus" "$findings"
    inputs=("$corpus" "$here/fuzz/corpus/$name" "$findings")
    # Each run in its own folder: libFuzzer may write scratch files where it runs.
    mkdir -p "$work/run/$label"
    rm -f "$work/$label.rc"
    (
        rc=0
        cd "$work/run/$label"
        "$binary" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
            -artifact_prefix="$findings/" "${inputs[@]}" >"$work/$label.log" 2>&1 || rc=$?
        echo "$rc" >"$work/$label.rc"
    ) &
done
wait

failed=0
summary=()
for run in "${runs[@]}"; do
    read -r label binary name <<<"$run"
    rc=$(cat "$work/$label.rc" 2>/dev/null || echo 1)
    log="$work/$label.log"
    execs=$(sed -n 's/^stat::number_of_executed_units: *\([0-9]*\).*/\1/p' "$log" | tail -n 1)
    [ -n "$execs" ] || execs=$(sed -n 's/^#\([0-9]*\).*/\1/p' "$log" | tail -n 1)
    [ -n "$execs" ] || execs=0
    # Each finding libFuzzer keeps is one "Test unit written to" line in the log.
    found=$(grep -c 'Test unit written to' "$log" || true)
    # A run that failed without leaving an input (it could not start, say) still counts.
    [ "$rc" -ne 0 ] && [ "$found" -eq 0 ] && found=1
    if [ "$found" -gt 0 ]; then
        failed=1
        echo "fuzz: $label found something (exit $rc); its log is $log" >&2
        grep -E 'runtime error|ERROR: |property does not hold|Test unit written' "$log" |
            sed 's/^/  /' >&2 || true
    fi
    summary+=("fuzz $label execs $execs findings $found")
done
# Findings folders that stayed empty are not left behind.
find "$here/fuzz/findings" -depth -type d -empty -delete 2>/dev/null || true
printf '%s\n' "${summary[@]}"
exit "$failed"
