#!/bin/sh
# Runs a Windows program under Wine, quietly, in a private prefix inside the
# build tree, with the ANSI code page 932 and the null display driver (or an
# X server when DISPLAY is set, as under xvfb-run).
#   wine-run.sh PROGRAM.exe [ARGS...]
# Environment: SINCSCALE_WINE_ROOT (default: build-win/wine beside this repo).
set -eu
here=$(cd "$(dirname "$0")" && pwd)

# Wine's loader is a 32-bit program: without a kernel that runs those, Wine
# cannot start at all, and under an emulator it crawls (see native-i386.sh).
# 77 is what the test runner counts as a skip.
if ! reason=$(sh "$here/native-i386.sh"); then
    echo "wine-run: cannot run Windows programs on this machine: $reason" >&2
    exit 77
fi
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
        # The lock's descriptor is closed for Wine's processes: a wineserver
        # inheriting it would hold the lock for as long as it lives.
        wineboot -i </dev/null >"$root/wineboot.log" 2>&1 9>&- || true
        wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d "$graphics" /f </dev/null >>"$root/wineboot.log" 2>&1 9>&-
        wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'ＭＳ Ｐゴシック' /d IPAPGothic /f \
            </dev/null >>"$root/wineboot.log" 2>&1 9>&-
        wineserver -w 9>&-
        touch "$WINEPREFIX/.sincscale-ready"
    fi
    # The wineserver and Wine's service processes inherit the output pipes of
    # the program that started them and hold them open for as long as they
    # live (test runners then wait). Start them first, detached from our
    # output, and keep the server for a minute
    # after the last program. A server may run without its services (started
    # by a bare wineserver), so the services are always asked for (~0.1 s).
    wineserver -p60 </dev/null >/dev/null 2>&1 9>&- || true
    wine cmd /c exit </dev/null >/dev/null 2>&1 9>&- || true
) 9>"$root/.setup.lock"

exec wine "$@"
