#!/usr/bin/env bash
# Runs a Windows program under 32-bit Wine with a prefix kept inside the build tree.
# Usage: wine-run.sh PREFIX_DIR program.exe [args...]. The program's exit code is passed through.
set -u
prefix=$(realpath -m "$1"); shift  # Wine wants an absolute prefix
export WINEPREFIX="$prefix" WINEARCH=win32 WINEDEBUG=-all LC_ALL=C.UTF-8 \
       WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
mkdir -p "$(dirname "$prefix")"

init_prefix() {
    wineboot -i >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
    wineserver -w
    touch "$prefix/.initialised"
}

if [ ! -f "$prefix/.initialised" ]; then
    exec 9>"$prefix.lock"
    flock 9
    # Wine's helpers must not inherit the lock, or they hold it for their whole life.
    [ -f "$prefix/.initialised" ] || init_prefix 9>&-
    exec 9>&-
fi
# A warm server makes each later start cheap; it exits at once when one already runs.
wineserver -p60 >/dev/null 2>&1 </dev/null || true

# Wine's stderr goes to a file: its helper processes would otherwise keep the caller's
# pipe open long after the program ended.
log=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX")
wine "$@" 2>"$log"
rc=$?
cat "$log" >&2
# A program whose thread crashes can still end with code 0 (a crash while it exits, for
# instance), and CTest would count that as passed: Wine's own line says what happened.
if [ $rc -eq 0 ] && grep -q '^wine: Unhandled' "$log"; then
    echo "wine-run: the program crashed (see Wine's line above) but exited with 0" >&2
    rc=1
fi
rm -f "$log"
exit $rc
