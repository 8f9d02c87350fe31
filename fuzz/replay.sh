#!/usr/bin/env bash
# Runs a fuzz target once over every input in the given folders (its seeds and kept
# findings), without fuzzing; folders that do not exist are skipped. Fails when any input
# breaks a property or trips a sanitizer.
# Usage: fuzz/replay.sh TARGET SCRATCH_DIR DIR...
set -euo pipefail
target=$1 scratch=$2
shift 2
dirs=()
for d in "$@"; do [ -d "$d" ] && dirs+=("$d"); done
[ ${#dirs[@]} -gt 0 ] || { echo "replay: no inputs"; exit 0; }
# A failing input is already a file; the copy libFuzzer writes of it goes to scratch.
mkdir -p "$scratch"
exec "$target" -runs=0 -artifact_prefix="$scratch/" "${dirs[@]}"
