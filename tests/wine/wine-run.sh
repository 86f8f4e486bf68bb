#!/bin/sh
# Runs a Windows program under Wine, quietly, in a private prefix inside the
# build tree, with the ANSI code page 932 and the null display driver (or an
# X server when DISPLAY is set, as under xvfb-run).
#   wine-run.sh PROGRAM.exe [ARGS...]
# The program's PE header picks the Wine: a 32-bit program runs under the
# 32-bit loader (which needs a kernel that runs 32-bit x86 programs), a
# 64-bit one under wine64 (which runs on every x86-64 machine). Each has a
# prefix of its own.
# Environment: SINCSCALE_WINE_ROOT (default: build-win/wine or
# build-win64/wine beside this repo, after the program's machine type).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)

if [ $# -lt 1 ]; then
    echo "usage: wine-run.sh PROGRAM.exe [ARGS...]" >&2
    exit 2
fi

# The machine field of the PE header: 14c i386, 8664 x86-64.
machine=$(sh "$here/pe-machine.sh" "$1") || {
    echo "wine-run: $1 is not a Windows program" >&2
    exit 2
}

case "$machine" in
i386)
    # Wine's 32-bit loader is a 32-bit program: without a kernel that runs
    # those, Wine cannot start at all, and under an emulator it crawls (see
    # native-i386.sh). 77 is what the test runner counts as a skip.
    if ! reason=$(sh "$here/native-i386.sh"); then
        echo "wine-run: cannot run 32-bit Windows programs on this machine: $reason" >&2
        exit 77
    fi
    loader=/usr/lib/wine/wine
    export WINEARCH=win32
    prefix_name=prefix
    default_root=$repo/build-win/wine
    ;;
x86_64)
    loader=/usr/lib/wine/wine64
    if [ ! -x "$loader" ]; then
        echo "wine-run: wine64 is missing (package wine64)" >&2
        exit 77
    fi
    export WINEARCH=win64
    prefix_name=prefix-win64
    default_root=$repo/build-win64/wine
    ;;
*)
    echo "wine-run: $1 is for machine $machine, which Wine does not run here" >&2
    exit 2
    ;;
esac
# Wine's own programs (wineboot, reg, cmd) start through the same loader.
export WINELOADER=$loader

root=${SINCSCALE_WINE_ROOT:-$default_root}
mkdir -p "$root"
root=$(cd "$root" && pwd)

# The null display driver needs no X server; screenshots ask for x11 (a
# prefix of their own, since the driver is a setting of the prefix).
graphics=${SINCSCALE_WINE_GRAPHICS:-null}
export WINEPREFIX="$root/$prefix_name-$graphics"
export WINEDEBUG=-all
# winemenubuilder would write menu folders and file associations into the
# user's home (~/.config/menus, ~/.local/share/applications ...).
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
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
        "$loader" wineboot -i </dev/null >"$root/wineboot.log" 2>&1 9>&- || true
        "$loader" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d "$graphics" /f </dev/null >>"$root/wineboot.log" 2>&1 9>&-
        "$loader" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'ＭＳ Ｐゴシック' /d IPAPGothic /f \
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
    "$loader" cmd /c exit </dev/null >/dev/null 2>&1 9>&- || true
) 9>"$root/.setup.lock"

exec "$loader" "$@"
