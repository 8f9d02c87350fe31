#!/usr/bin/env bash
# Makes the archive from a build tree (scripts/package.sh --no-build), checks that it holds
# exactly the files a user gets, unpacks it into a fresh folder and decodes SAMPLE through
# the unpacked component with plug-ins in processes of their own, so that the unpacked
# plug-in host runs them: exit 0, nothing on the console, and the WAV's samples are the
# sample's, bit for bit.
# Usage: package_test.sh SOURCE_DIR BUILD_DIR SAMPLE EMULATOR...
# (EMULATOR: the build's CMAKE_CROSSCOMPILING_EMULATOR, the Wine launcher and its prefix).
set -euo pipefail
src=$1 build=$2 sample=$3
shift 3
emulator=("$@")
fail() { echo "package test: $*" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/package-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

zip=$(bash "$src/scripts/package.sh" --no-build --out "$work/dist" "$build") ||
    fail "scripts/package.sh failed"
[[ "$(basename "$zip")" == winamp-input-?*.zip && -f "$zip" ]] || fail "no archive: '$zip'"

expected="input_winamp.dll
winamp_plugin_host.exe
README.txt
licenses/GCC-runtime-library-exception-3.1.txt
licenses/GPL-3.txt
licenses/gcc.txt
licenses/mingw-w64.txt"
listed=$(unzip -Z1 "$zip")
if [ "$listed" != "$expected" ]; then
    diff <(echo "$expected") <(echo "$listed") >&2 || true
    fail "the archive holds other entries than expected (- expected, + found)"
fi

unpacked="$work/unpacked"
unzip -q "$zip" -d "$unpacked"
grep -qv $'\r$' "$unpacked/README.txt" && fail "README.txt has lines without CRLF"
head -n 1 "$unpacked/licenses/GCC-runtime-library-exception-3.1.txt" |
    grep -q '^GCC RUNTIME LIBRARY EXCEPTION' || fail "the exception's text is not the exception"

# The stored settings with isolation on; --plugins adds the folder.
printf '\x09\x00\x00\x00isolation\x01\x00\x00\x00\x01' >"$work/settings.cfg"
rc=0
"${emulator[@]}" "$build/bin/corvidhall_host.exe" --settings "$work/settings.cfg" \
    --component "$unpacked/input_winamp.dll" --plugins "$build/bin/testplugins" \
    decode "$sample" "$work/out.wav" >"$work/stdout" 2>"$work/stderr" || rc=$?
cat "$work/stdout"
cat "$work/stderr" >&2
[ "$rc" -eq 0 ] || fail "decoding through the unpacked component exited with $rc"
# A plug-in host missing beside the component would only be a warning there.
[ ! -s "$work/stderr" ] || fail "console lines while decoding through the unpacked component"

python3 - "$sample" "$work/out.wav" <<'PY'
import sys

def data_chunk(path):
    b = open(path, "rb").read()
    if b[:4] != b"RIFF" or b[8:12] != b"WAVE":
        sys.exit(f"package test: {path} is not a RIFF WAVE file")
    i = 12
    while i + 8 <= len(b):
        size = int.from_bytes(b[i + 4:i + 8], "little")
        if b[i:i + 4] == b"data":
            return b[i + 8:i + 8 + size]
        i += 8 + size + (size & 1)
    sys.exit(f"package test: {path} has no data chunk")

if data_chunk(sys.argv[1]) != data_chunk(sys.argv[2]):
    sys.exit("package test: the decoded samples differ from the sample's")
PY
