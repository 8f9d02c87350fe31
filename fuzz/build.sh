#!/usr/bin/env bash
# Configures and builds the native fuzz targets in two trees beside the cross build:
# BUILD/native-x86_64 and BUILD/native-i386 (-m32, where size_t is 32 bits as on the
# component's i686 build). Prints the trees, one a line.
# Usage: fuzz/build.sh BUILD
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1

for arch in x86_64 i386; do
    tree="$build/native-$arch"
    m32=OFF
    [ "$arch" = i386 ] && m32=ON
    cmake -S "$here" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE= \
          -DCMAKE_CXX_COMPILER=clang++ -DFUZZ_M32=$m32 >/dev/null
    cmake --build "$tree" >&2
    echo "$tree"
done
