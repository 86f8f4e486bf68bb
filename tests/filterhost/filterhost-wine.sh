#!/bin/sh
# The Windows filterhost under Wine:
#   filterhost-wine.sh WINE_RUN FILTERHOST_EXE TEST_PLUGIN_DLL STRAY_PLUGIN_DLL WORK_DIR
#                      [NATIVE_FILTERHOST NATIVE_TEST_PLUGIN]
# A y4m stream through stdin and stdout, the guard check, and (when the
# native build is there) its PNG writer against the native one.
set -eu
wine_run=$1 host=$2 plugin=$3 stray=$4 work=$5 native=${6:-} native_plugin=${7:-}
rm -rf "$work"
mkdir -p "$work"
cd "$work"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Wine's stderr goes to a file: its helper processes would hold a pipe open.
"$wine_run" "$host" "$plugin" --input-size 64x48 --size 64x48 --output a.64x48.yc >out.txt 2>err.txt ||
    fail "built-in picture: $(cat err.txt)"
ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=5 -frames:v 3 -pix_fmt yuv444p -f yuv4mpegpipe in.y4m
"$wine_run" "$host" "$plugin" --input - --size 64x48 --output - <in.y4m >out.y4m 2>err.txt ||
    fail "y4m stream: $(cat err.txt)"
ffmpeg -v error -i in.y4m -f rawvideo direct.raw
ffmpeg -v error -i out.y4m -f rawvideo through.raw
cmp direct.raw through.raw || fail "y4m through stdin and stdout changed the frames"

status=0
"$wine_run" "$host" "$stray" --input-size 64x48 --size 32x24 --output stray.yc >out.txt 2>err.txt || status=$?
[ "$status" -eq 1 ] || fail "stray write: status $status"
tr -d '\r' <err.txt | grep -q 'ycp_temp: at x 64, y 2 (byte 1 of the pixel)' || fail "guard report: $(cat err.txt)"

if [ -n "$native" ] && [ -x "$native" ] && [ -f "$native_plugin" ]; then
    # The same frame as PNG from both builds decodes to the same pixels.
    "$wine_run" "$host" "$plugin" --input a.64x48.yc --size 40x30 --output w.png >out.txt 2>err.txt ||
        fail "png: $(cat err.txt)"
    "$native" "$native_plugin" --input a.64x48.yc --size 40x30 --output n.png
    ffmpeg -v error -i w.png -f rawvideo -pix_fmt rgb24 w.rgb
    ffmpeg -v error -i n.png -f rawvideo -pix_fmt rgb24 n.rgb
    cmp w.rgb n.rgb || fail "the Windows PNG differs from the native one"
else
    echo "native build missing: PNG comparison skipped"
fi
echo "filterhost under Wine: ok"
