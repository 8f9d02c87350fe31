#!/usr/bin/env bash
# Runs a Windows program under 32-bit Wine with a prefix kept inside the build tree.
# Usage: wine-run.sh PREFIX_DIR program.exe [args...]. The program's exit code is passed through.
set -u
prefix=$(realpath -m "$1"); shift  # Wine wants an absolute prefix
export WINEPREFIX="$prefix" WINEARCH=win32 WINEDEBUG=-all LC_ALL=C.UTF-8 \
       WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
mkdir -p "$(dirname "$prefix")"

# What the prefix's marker file holds once every step below has run on it. A prefix whose
# marker holds less (an empty marker counts as 1) gets the steps it lacks.
prefix_version=2
marker="$prefix/.initialised"

marker_version() {
    if [ ! -f "$marker" ]; then echo 0; return; fi
    local v
    v=$(tr -dc 0-9 < "$marker")
    echo "${v:-1}"
}

create_prefix() {
    wineboot -i >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
}

# A crash that reaches the system's last handler (a plug-in may replace a program's own
# filter) starts the AeDebug debugger: Wine's backtrace costs a few hundred milliseconds and
# a hundred lines. A debugger that does not exist leaves Wine's one line.
quiet_crashes() {
    local key='HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug'
    wine reg add "$key" /v Debugger /d 'no-such-debugger.exe %ld %ld' /f >/dev/null 2>&1 &&
        wine reg add "$key" /v Auto /d 1 /f >/dev/null 2>&1
}

upgrade_prefix() {
    local from
    from=$(marker_version)
    [ "$from" -ge "$prefix_version" ] && return 0
    [ "$from" -ge 1 ] || create_prefix
    quiet_crashes || return 1
    # A new prefix: its first start's server and helpers end before anyone uses it. An
    # older one may have a warm server serving other programs; the change reaches them too.
    [ "$from" -ge 1 ] || wineserver -w
    echo "$prefix_version" > "$marker"
}

if [ "$(marker_version)" -lt "$prefix_version" ]; then
    exec 9>"$prefix.lock"
    flock 9
    # Wine's helpers must not inherit the lock, or they hold it for their whole life.
    upgrade_prefix 9>&- || echo "wine-run: could not bring $prefix up to date" >&2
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
