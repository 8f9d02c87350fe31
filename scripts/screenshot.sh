#!/usr/bin/env bash
# Photographs the preferences page in a real window: Wine's X11 driver on a private Xvfb
# display, with the test plug-ins loaded. Builds nothing; build the show_page target first.
# Usage: scripts/screenshot.sh BUILD_DIR   -> BUILD_DIR/artifacts/prefs_page.png
# Exits 0 with the picture made, 1 when the page failed, 2 on a usage or build problem,
# and 77 (skipped) when this machine cannot take the picture: a tool missing, no X display
# free, or Wine too slow to come up within the bounds below. Every step is bounded and all
# of them share one budget, so the whole run stays well inside the test's three minutes.
set -euo pipefail
skip() { echo "screenshot: skipped: $*" >&2; exit 77; }
build=$(cd "${1:?usage: screenshot.sh BUILD_DIR}" && pwd)
bin="$build/bin"
out_dir="$build/artifacts"
png="$out_dir/prefs_page.png"
[ -f "$bin/show_page.exe" ] || { echo "screenshot: $bin/show_page.exe missing; build the show_page target" >&2; exit 2; }
for tool in Xvfb import wine wineboot wineserver timeout flock; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done

# Seconds allowed for each step, and for all of them together (the clean-up apart).
prefix_limit=90 page_limit=40 import_limit=20 quit_limit=10
budget_end=$((SECONDS + 150))
# The smaller of n and what is left of the budget, at least 1 (it runs in a subshell, so
# it cannot skip by itself: a step given 1 s fails and skips for it).
within() {
    local n="$1" rest=$((budget_end - SECONDS))
    [ "$rest" -gt 1 ] || rest=1
    [ "$n" -lt "$rest" ] && echo "$n" || echo "$rest"
}

# A prefix of its own: the test prefix uses the null display driver, this one draws on X.
export WINEPREFIX="$build/wineprefix-x11" WINEARCH=win32 WINEDEBUG=-all LC_ALL=C.UTF-8 \
       WINEDLLOVERRIDES="mscoree,mshtml="
init_prefix() {
    local limit=$((SECONDS + $(within "$prefix_limit")))
    left() { local n=$((limit - SECONDS)); [ "$n" -gt 0 ] && echo "$n" || echo 1; }
    timeout -k 5 "$(left)" wineboot -i >/dev/null 2>&1 || return 1
    # No window manager runs, so Wine draws the window frames itself.
    timeout -k 5 "$(left)" wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f \
        >/dev/null 2>&1 || return 1
    timeout -k 5 "$(left)" wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog \
        /t REG_DWORD /d 0 /f >/dev/null 2>&1 || return 1
    timeout -k 5 "$(left)" wineserver -w || return 1
    # Debian's Wine does not look in its own font folder; without these, dialogs fall back
    # to a font of different metrics.
    cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
    touch "$WINEPREFIX/.initialised"
}
if [ ! -f "$WINEPREFIX/.initialised" ]; then
    exec 9>"$WINEPREFIX.lock"
    # Another run may be making the prefix; wait for it as long as making it may take.
    flock -w "$(within $((prefix_limit + 10)))" 9 || skip "another run holds the Wine prefix"
    if [ ! -f "$WINEPREFIX/.initialised" ]; then
        DISPLAY= init_prefix 9>&- || skip "the Wine prefix was not ready in time"
    fi
    exec 9>&-
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/prefs_shot.XXXXXX")
xvfb_pid="" page_pid=""
# Ends a process this script started, by its id: politely, then after `limit` seconds for good.
stop_pid() {
    local pid="$1" limit="$2"
    for _ in $(seq $((limit * 10))); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill "$pid" 2>/dev/null || true
    sleep 0.2
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}
cleanup() {
    if [ -n "$page_pid" ]; then
        touch "$work/quit"
        stop_pid "$page_pid" "$quit_limit"
    fi
    [ -n "$xvfb_pid" ] && { kill "$xvfb_pid" 2>/dev/null; stop_pid "$xvfb_pid" 2; }
    rm -rf "$work"
}
trap cleanup EXIT

# Takes the first display that is free and stays ours; another X server may claim one
# between the check and the start, so a server that dies at once means: try the next.
start_xvfb() {
    local n="$1"
    [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ] || return 1
    Xvfb ":$n" -screen 0 640x600x24 -nolisten tcp </dev/null >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 50); do
        [ -e "/tmp/.X11-unix/X$n" ] && return 0
        kill -0 "$xvfb_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill "$xvfb_pid" 2>/dev/null
    stop_pid "$xvfb_pid" 1
    xvfb_pid=""
    return 1
}
display="" search_end=$((SECONDS + $(within 20)))
for n in $(seq 90 190); do
    [ "$SECONDS" -lt "$search_end" ] || break
    if start_xvfb "$n"; then display=$n; break; fi
done
[ -n "$display" ] || { cat "$work/xvfb.log" >&2 2>/dev/null || true; skip "no X display could be started"; }

export DISPLAY=":$display"
# Started apart with its descriptors closed: a server started by a command below would
# inherit that command's pipes and keep our caller waiting for as long as it lives.
timeout -k 2 10 wineserver -p5 </dev/null >/dev/null 2>&1 || true
# The prefix maps drive Z: to the root, so a Unix path needs no call into Wine.
winpath() { printf 'Z:%s' "${1//\//\\}"; }
# The plug-ins and, for rows that did not load, the broken test modules, in one folder.
mkdir "$work/plugins"
cp -R "$bin/testplugins/." "$bin/testplugins-broken/." "$work/plugins/"
plugins=$(winpath "$work/plugins")
ready=$(winpath "$work/ready")
quit=$(winpath "$work/quit")
(cd "$bin" && exec wine show_page.exe "$plugins" "$ready" "$quit" </dev/null >"$work/page.log" 2>&1) &
page_pid=$!
for _ in $(seq $(($(within "$page_limit") * 10))); do
    [ -e "$work/ready" ] && break
    if ! kill -0 "$page_pid" 2>/dev/null; then
        wait "$page_pid" 2>/dev/null && rc=0 || rc=$?
        page_pid=""
        cat "$work/page.log" >&2
        echo "screenshot: the page program ended (code $rc) before the page was shown" >&2
        exit 1
    fi
    sleep 0.1
done
[ -e "$work/ready" ] || skip "the page did not come up in time"
# Wine's drawing reaches the X server a moment after the page reports it painted.
sleep 1

mkdir -p "$out_dir"
rm -f "$png"
size=$(tr -dc '0-9x' <"$work/ready")
timeout -k 2 "$(within "$import_limit")" import -display "$DISPLAY" -window root ${size:+-crop "$size+0+0"} \
    "$png" </dev/null || skip "the picture was not taken in time"
[ -s "$png" ] || { echo "screenshot: no picture was made" >&2; exit 1; }
echo "$png"
