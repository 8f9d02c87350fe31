#!/usr/bin/env bash
# Installs what the cross build and the Wine test runs need on a Debian machine, and
# clang with its sanitizer runtimes and the 32-bit libraries for the native fuzz targets.
# Does nothing when everything is already there.
set -euo pipefail

need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

packages=(cmake ninja-build googletest
          gcc-mingw-w64-i686-posix g++-mingw-w64-i686-posix mingw-w64-i686-dev binutils-mingw-w64-i686
          wine wine32:i386 fonts-wine xvfb imagemagick python3 nlohmann-json3-dev zip unzip
          clang libclang-rt-14-dev g++-multilib)

if ! dpkg --print-foreign-architectures | grep -qx i386; then
    need_arch=1
else
    need_arch=0
fi
for p in "${packages[@]}"; do
    have_pkg "$p" || need+=("$p")
done
# python3 may come from elsewhere on PATH; only install Debian's when none is there.
if command -v python3 >/dev/null 2>&1; then
    need=("${need[@]/python3}")
fi
filtered=()
for p in "${need[@]}"; do [ -n "$p" ] && filtered+=("$p"); done

if [ "$need_arch" = 0 ] && [ ${#filtered[@]} -eq 0 ]; then
    exit 0
fi

sudo=""
[ "$(id -u)" = 0 ] || sudo="sudo"
echo "setup: installing ${filtered[*]:-i386 architecture}" >&2
if [ "$need_arch" = 1 ]; then
    $sudo dpkg --add-architecture i386
fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${filtered[@]}" >/dev/null
