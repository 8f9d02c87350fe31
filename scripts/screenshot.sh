#!/usr/bin/env bash
# Photographs the preferences page in a real window: Wine's X11 driver on a private Xvfb
# display, with the test plug-ins loaded. Builds nothing; build the show_page target first.
# Usage: scripts/screenshot.sh BUILD_DIR   -> BUILD_DIR/artifacts/prefs_page.png
set -euo pipefail
build=$(cd "${1:?usage: screenshot.sh BUILD_DIR}" && pwd)
bin="$build/bin"
out_dir="$build/artifacts"
png="$out_dir/prefs_page.png"
[ -f "$bin/show_page.exe" ] || { echo "screenshot: $bin/show_page.exe missing; build the show_page target" >&2; exit 2; }
for tool in Xvfb import wine wineboot wineserver; do
    command -v "$tool" >/dev/null || { echo "screenshot: $tool not installed" >&2; exit 2; }
done

# A prefix of its own: the test prefix uses the null display driver, this one draws on X.
export WINEPREFIX="$build/wineprefix-x11" WINEARCH=win32 WINEDEBUG=-all LC_ALL=C.UTF-8 \
       WINEDLLOVERRIDES="mscoree,mshtml="
init_prefix() {
    wineboot -i >/dev/null 2>&1
    # No window manager runs, so Wine draws the window frames itself.
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
    wineserver -w
    # Debian's Wine does not look in its own font folder; without these, dialogs fall back
    # to a font of different metrics.
    cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
    touch "$WINEPREFIX/.initialised"
}
if [ ! -f "$WINEPREFIX/.initialised" ]; then
    exec 9>"$WINEPREFIX.lock"
    flock 9
    [ -f "$WINEPREFIX/.initialised" ] || DISPLAY= init_prefix 9>&-
    exec 9>&-
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/prefs_shot.XXXXXX")
xvfb_pid="" page_pid=""
cleanup() {
    [ -n "$page_pid" ] && { touch "$work/quit"; wait "$page_pid" 2>/dev/null || true; }
    [ -n "$xvfb_pid" ] && { kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null || true; }
    rm -rf "$work"
}
trap cleanup EXIT

# Takes the first display that is free and stays ours; another X server may claim one
# between the check and the start, so a server that dies at once means: try the next.
start_xvfb() {
    local n="$1"
    [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ] || return 1
    Xvfb ":$n" -screen 0 640x520x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do
        [ -e "/tmp/.X11-unix/X$n" ] && return 0
        kill -0 "$xvfb_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
    return 1
}
display=""
for n in $(seq 90 190); do
    if start_xvfb "$n"; then display=$n; break; fi
done
[ -n "$display" ] || { cat "$work/xvfb.log" >&2 2>/dev/null; echo "screenshot: no X display could be started" >&2; exit 1; }

export DISPLAY=":$display"
# Started apart with its descriptors closed: a server started by a command below would
# inherit that command's pipes and keep our caller waiting for as long as it lives.
wineserver -p5 </dev/null >/dev/null 2>&1 || true
winpath() { wine winepath -w "$1" 2>/dev/null | tr -d '\r'; }
plugins=$(winpath "$bin/testplugins")
ready=$(winpath "$work/ready")
quit=$(winpath "$work/quit")
(cd "$bin" && exec wine show_page.exe "$plugins" "$ready" "$quit" >"$work/page.log" 2>&1) &
page_pid=$!
for _ in $(seq 600); do
    [ -e "$work/ready" ] && break
    kill -0 "$page_pid" 2>/dev/null || { cat "$work/page.log" >&2; exit 1; }
    sleep 0.1
done
[ -e "$work/ready" ] || { echo "screenshot: the page did not come up" >&2; exit 1; }
# Wine's drawing reaches the X server a moment after the page reports it painted.
sleep 1

mkdir -p "$out_dir"
rm -f "$png"
size=$(tr -dc '0-9x' <"$work/ready")
import -display "$DISPLAY" -window root ${size:+-crop "$size+0+0"} "$png"
touch "$work/quit"
wait "$page_pid" 2>/dev/null || true
page_pid=""
[ -s "$png" ] || { echo "screenshot: no picture was made" >&2; exit 1; }
echo "$png"
