#!/usr/bin/env bash
# The main job: installs what is missing, builds the component, our test plug-ins and the
# host program, then decodes the bundled sample through the component and our plug-in
# and prints what came out. Usage: scripts/run.sh [ITEM [OUT.wav]]
# (default: samples/sample.twav to build/out/sample.wav). Unix paths are fine: Wine maps
# them. Exits with the program's code.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build"
item="${1:-$here/samples/sample.twav}"
out="${2:-$build/out/sample.wav}"

bash "$here/scripts/setup.sh"
cmake -S "$here" -B "$build" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchain-mingw-i686.cmake" >/dev/null
echo "Building the component, the test plug-ins and the host program in build/ ..."
mkdir -p "$build"
if ! cmake --build "$build" --target corvidhall_host >"$build/run-build.log" 2>&1; then
    cat "$build/run-build.log" >&2
    echo "run: the build failed" >&2
    exit 1
fi

mkdir -p "$(dirname "$out")"
echo "Decoding $item"
echo "      to $out"
echo "through build/bin/input_winamp.dll with the plug-ins in build/bin/testplugins:"
set +e
"$here/scripts/wine-run.sh" "$build/wineprefix" "$build/bin/corvidhall_host.exe" \
    --plugins "$build/bin/testplugins" decode "$item" "$out"
rc=$?
set -e
[ $rc -eq 0 ] || echo "run: the host program failed with exit code $rc (see above)" >&2
exit $rc
