#!/usr/bin/env bash
# Checks that the component's folders build on each other top-down: a file under
# component/F includes headers found under component/ only from F itself and from the
# folders listed before F. input/ and prefs/ stand side by side: neither includes the
# other. Headers of sdk/ and system headers are not looked at. Prints each offending line
# and exits 1; exits 0 when the rule holds.
# Usage: scripts/check_layout.sh [SOURCE_DIR]
set -euo pipefail
top=$(cd "${1:-$(dirname "$0")/..}" && pwd)
cd "$top/component"

order=(common host plugins bridge channel registry input prefs entry)
rank_of() {
    local i
    for i in "${!order[@]}"; do
        [ "${order[$i]}" = "$1" ] && { echo "$i"; return; }
    done
    echo -1
}
# Folders that share a place in the order and must not include each other.
apart() { [ "$1:$2" = "input:prefs" ] || [ "$1:$2" = "prefs:input" ]; }

failures=0
fail() { echo "layout: $*" >&2; failures=$((failures + 1)); }

# Where each header under component/ lives, by file name.
declare -A home
while IFS= read -r header; do
    name=${header##*/}
    folder=${header%%/*}
    if [ -n "${home[$name]:-}" ] && [ "${home[$name]}" != "$folder" ]; then
        fail "$name stands in both ${home[$name]}/ and $folder/"
    fi
    home[$name]=$folder
done < <(find . -mindepth 2 -name '*.h' -printf '%P\n' | sort)

while IFS= read -r file; do
    folder=${file%%/*}
    rank=$(rank_of "$folder")
    if [ "$rank" -lt 0 ]; then
        fail "$file: folder $folder/ has no place in the order (${order[*]})"
        continue
    fi
    while IFS=: read -r line text; do
        name=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/' <<<"$text")
        name=${name##*/}
        target=${home[$name]:-}
        [ -n "$target" ] || continue  # sdk/ or another tree
        [ "$target" = "$folder" ] && continue
        target_rank=$(rank_of "$target")
        if [ "$target_rank" -gt "$rank" ] || apart "$folder" "$target"; then
            fail "$file:$line includes $target/$name"
        fi
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
done < <(find . -mindepth 2 -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' -o -name '*.rc' \) \
             -printf '%P\n' | sort)

if [ "$failures" -gt 0 ]; then
    echo "layout: $failures include(s) run against the order ${order[*]}" >&2
    exit 1
fi
echo "layout: every include runs down the order ${order[*]}"
