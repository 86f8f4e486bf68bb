#!/bin/sh
# Saves a picture of sincscale's settings window as the editor shows it: the
# host's "X" and "Y" trackbars with the plug-in's controls below, drawn by the
# Windows build under Wine on a virtual X server (so the Japanese labels are
# rendered with a real font).
#   scripts/screenshot.sh OUT.png
# Needs a Windows build that Wine runs here (tests/wine/windows-dist.sh picks
# dist/ or the 64-bit build-win64/dist/), or DIST_DIR pointing at one.
set -eu
if [ $# -ne 1 ]; then
    echo "usage: scripts/screenshot.sh OUT.png" >&2
    exit 2
fi
repo=$(cd "$(dirname "$0")/.." && pwd)
dist=${DIST_DIR:-$(sh "$repo/tests/wine/windows-dist.sh")}
case "$1" in /*) out=$1 ;; *) out=$(pwd)/$1 ;; esac
for f in "$dist/filterhost.exe" "$dist/sincscale.auf"; do
    if [ ! -f "$f" ]; then
        echo "screenshot: $f is missing (run make build first)" >&2
        exit 1
    fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
# A fresh configuration, and the trackbars where the filter table starts them:
# the window as a new user first sees it (X and Y 320 x 240, the typed-size
# boxes 640 x 480, the plain path).
: >"$work/settings.ini"
mkdir -p "$(dirname "$out")"

# Wine runs with the X11 driver in a prefix of its own (wine-run.sh).
SINCSCALE_WINE_GRAPHICS=x11 xvfb-run -a -s "-screen 0 1024x768x24" \
    "$repo/tests/wine/wine-run.sh" "$dist/filterhost.exe" "$dist/sincscale.auf" --size 320x240 \
    --ini "Z:$(printf '%s' "$work/settings.ini" | tr / '\\')" --screenshot "Z:$(printf '%s' "$work/window.png" | tr / '\\')" \
    >"$work/wine.log" 2>&1 || {
    echo "screenshot: filterhost failed:" >&2
    iconv -f CP932 -t UTF-8 "$work/wine.log" >&2 2>/dev/null || cat "$work/wine.log" >&2
    exit 1
}
# Plain 8-bit RGB without metadata, so that the committed file only changes with the picture.
convert "$work/window.png" -strip -depth 8 -define png:color-type=2 "$out"
echo "screenshot: wrote $out" >&2
