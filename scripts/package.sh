#!/usr/bin/env bash
# Makes the archive a user installs: dist/winamp-input-VERSION.zip with the component
# (input_winamp.dll), the plug-in host (winamp_plugin_host.exe), README.txt and licenses/
# (the texts of the runtimes the binaries carry statically: MinGW-w64 with winpthreads,
# libgcc and libstdc++ with the GCC Runtime Library Exception), taken from the Debian
# packages installed here. VERSION is `git describe --always --dirty`.
# Usage: scripts/package.sh [--no-build] [--out DIR] [build-dir]
# (default build-dir: build; default DIR: dist/). Builds the two targets first, as
# scripts/run.sh does, unless --no-build is given. Prints the archive's path; on any
# failure it exits 1 and leaves no archive behind.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
usage="usage: scripts/package.sh [--no-build] [--out DIR] [build-dir]"
build_first=1 out="$here/dist"
while [ $# -gt 0 ]; do
    case "$1" in
        --no-build) build_first=0; shift ;;
        --out) [ $# -ge 2 ] || { echo "$usage" >&2; exit 1; }; out=$2; shift 2 ;;
        -*) echo "$usage" >&2; exit 1 ;;
        *) break ;;
    esac
done
[ $# -le 1 ] || { echo "$usage" >&2; exit 1; }
build="${1:-$here/build}"
fail() { echo "package: $*" >&2; exit 1; }

if [ "$build_first" = 1 ]; then
    bash "$here/scripts/setup.sh"
    cmake -S "$here" -B "$build" -G Ninja \
          -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchain-mingw-i686.cmake" >/dev/null
    mkdir -p "$build"
    if ! cmake --build "$build" --target input_winamp winamp_plugin_host \
            >"$build/package-build.log" 2>&1; then
        cat "$build/package-build.log" >&2
        fail "the build failed"
    fi
fi
for tool in zip i686-w64-mingw32-objdump i686-w64-mingw32-strip; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/setup.sh installs it)"
done

binaries=(input_winamp.dll winamp_plugin_host.exe)
for b in "${binaries[@]}"; do
    [ -f "$build/bin/$b" ] || fail "$build/bin/$b is missing; build it first"
    # A user gets these two files alone: a toolchain DLL they import would not be there.
    if i686-w64-mingw32-objdump -p "$build/bin/$b" |
            grep -iE 'DLL Name: *(libstdc\+\+|libgcc|libwinpthread)' >&2; then
        fail "$b imports a toolchain DLL; it must be linked -static"
    fi
done

# The licence texts, from the packages that ship the runtimes (each a Debian package that
# scripts/setup.sh installs or that comes with one it installs).
mingw_copyright=/usr/share/doc/mingw-w64-i686-dev/copyright
gcc_copyright=/usr/share/doc/gcc-mingw-w64-base/copyright
gpl3=/usr/share/common-licenses/GPL-3
[ -s "$mingw_copyright" ] || fail "$mingw_copyright is missing (Debian package mingw-w64-i686-dev)"
[ -s "$gcc_copyright" ] || fail "$gcc_copyright is missing (Debian package gcc-mingw-w64-base)"
[ -s "$gpl3" ] || fail "$gpl3 is missing (Debian package base-files)"

version=$(git -C "$here" describe --always --dirty 2>/dev/null) ||
    fail "no version: $here is not a git checkout"
mkdir -p "$out"
out=$(cd "$out" && pwd)
zip_path="$out/winamp-input-$version.zip"

stage=$(mktemp -d "${TMPDIR:-/tmp}/package.XXXXXX")
trap 'rm -rf "$stage" "$zip_path.tmp$$"' EXIT
mkdir "$stage/files" "$stage/files/licenses"
# Debug information is most of the binaries' size and of no use to a player.
for b in "${binaries[@]}"; do
    i686-w64-mingw32-strip -o "$stage/files/$b" "$build/bin/$b"
done
# Text files get Windows line ends, whatever the checkout has.
crlf() { sed -e 's/\r$//' -e 's/$/\r/' "$1" >"$2"; }
crlf "$here/packaging/README.txt" "$stage/files/README.txt"
crlf "$mingw_copyright" "$stage/files/licenses/mingw-w64.txt"
crlf "$gcc_copyright" "$stage/files/licenses/gcc.txt"
crlf "$gpl3" "$stage/files/licenses/GPL-3.txt"
# The exception on its own, cut from GCC's copyright file where Debian includes it.
awk '/^GCC RUNTIME LIBRARY EXCEPTION$/ { on = 1 }
     on { print }
     on && /requirements of the license of GCC\.$/ { done = 1; exit }
     END { exit done ? 0 : 1 }' "$gcc_copyright" >"$stage/exception.txt" ||
    fail "the GCC Runtime Library Exception was not found in $gcc_copyright"
crlf "$stage/exception.txt" "$stage/files/licenses/GCC-runtime-library-exception-3.1.txt"

# A fixed order of entries, and no extra attributes (owner, Unix times) that differ by machine.
entries=(input_winamp.dll winamp_plugin_host.exe README.txt
         licenses/GCC-runtime-library-exception-3.1.txt licenses/GPL-3.txt
         licenses/gcc.txt licenses/mingw-w64.txt)
(cd "$stage/files" && zip -q -X -D "$stage/archive.zip" "${entries[@]}") || fail "zip failed"
# Moved into place whole, so an archive there is always a complete one.
mv -f "$stage/archive.zip" "$zip_path.tmp$$"
mv -f "$zip_path.tmp$$" "$zip_path"
echo "$zip_path"
