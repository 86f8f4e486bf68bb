#!/bin/sh
# Runs a Windows program under Wine, quietly, in a private prefix inside the
# build tree, with the ANSI code page 932 and the null display driver (or an
# X server when DISPLAY is set, as under xvfb-run).
#   wine-run.sh PROGRAM.exe [ARGS...]
# Environment: SINCSCALE_WINE_ROOT (default: build-win/wine beside this repo).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=${SINCSCALE_WINE_ROOT:-$here/../../build-win/wine}
mkdir -p "$root"
root=$(cd "$root" && pwd)

# The null display driver needs no X server; screenshots ask for x11 (a
# prefix of their own, since the driver is a setting of the prefix).
graphics=${SINCSCALE_WINE_GRAPHICS:-null}
export WINEPREFIX="$root/prefix-$graphics"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win32
export LOCPATH="$root/locale"
export LANG=ja_JP.UTF-8
export LC_ALL=ja_JP.UTF-8

# One-time set-up, serialised: parallel tests share the prefix.
(
    flock 9
    if [ ! -d "$LOCPATH/ja_JP.UTF-8" ]; then
        mkdir -p "$LOCPATH"
        localedef -i ja_JP -f UTF-8 "$LOCPATH/ja_JP.UTF-8" >/dev/null 2>&1 || true
    fi
    if [ ! -f "$WINEPREFIX/.sincscale-ready" ]; then
        wineboot -i >"$root/wineboot.log" 2>&1 || true
        wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d "$graphics" /f >>"$root/wineboot.log" 2>&1
        wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'ＭＳ Ｐゴシック' /d IPAPGothic /f \
            >>"$root/wineboot.log" 2>&1
        wineserver -w
        touch "$WINEPREFIX/.sincscale-ready"
    fi
) 9>"$root/.setup.lock"

# A wineserver started by a wine process inherits its output pipes and holds
# them open for seconds after the program ends (test runners then wait).
# Start it first, detached from our output, and keep it for a minute.
wineserver -p60 </dev/null >/dev/null 2>&1 || true

exec wine "$@"
