#!/bin/sh
# The Windows filterhost under Wine:
#   filterhost-wine.sh WINE_RUN FILTERHOST_EXE TEST_PLUGIN_DLL STRAY_PLUGIN_DLL WORK_DIR
#                      [NATIVE_FILTERHOST NATIVE_TEST_PLUGIN]
# A y4m stream through stdin and stdout, the guard check, the ini file, and
# (when the native build is there) its PNG writer, full-range and 10-bit y4m
# and its path list against the native ones.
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

# The ini file under Wine: what is not an absent file or one of ours (here a
# folder, the NUL device and the plug-in itself) is refused and left as it
# is; a file of ours is updated in place. Wine goes through the same msvcrt
# calls, Wine's own file locks and device names as Windows; it cannot show
# NTFS permissions or Windows' own symbolic links.
mkdir folder.ini
cp "$plugin" plugin.ini
for ini in folder.ini NUL plugin.ini; do
    status=0
    "$wine_run" "$host" "$plugin" --input-size 8x8 --size 8x8 --ini "$ini" >out.txt 2>err.txt || status=$?
    [ "$status" -eq 1 ] || fail "--ini $ini: status $status"
    tr -d '\r' <err.txt | grep -q "^filterhost: .*$ini" || fail "--ini $ini: $(cat err.txt)"
done
cmp plugin.ini "$plugin" || fail "the plug-in given as the ini file changed"
printf '\357\273\277[filterhost test]\rruns=5\r' >ours.ini
"$wine_run" "$host" "$plugin" --input-size 8x8 --size 8x8 --ini ours.ini >out.txt 2>err.txt ||
    fail "ini with a BOM and CR line ends: $(cat err.txt)"
grep -qx 'runs=6' ours.ini || fail "ini with a BOM and CR line ends: $(cat ours.ini)"

if [ -n "$native" ] && [ -x "$native" ] && [ -f "$native_plugin" ]; then
    # The same frame as PNG from both builds decodes to the same pixels.
    "$wine_run" "$host" "$plugin" --input a.64x48.yc --size 40x30 --output w.png >out.txt 2>err.txt ||
        fail "png: $(cat err.txt)"
    "$native" "$native_plugin" --input a.64x48.yc --size 40x30 --output n.png
    ffmpeg -v error -i w.png -f rawvideo -pix_fmt rgb24 w.rgb
    ffmpeg -v error -i n.png -f rawvideo -pix_fmt rgb24 n.rgb
    cmp w.rgb n.rgb || fail "the Windows PNG differs from the native one"
    # A full-range stream gives the same frames from both builds.
    ffmpeg -v error -f lavfi -i testsrc=size=48x32:rate=5 -frames:v 2 -pix_fmt yuvj444p -f yuv4mpegpipe full.y4m
    "$wine_run" "$host" "$plugin" --input full.y4m --size 40x30 --output w.y4m >out.txt 2>err.txt ||
        fail "full-range y4m: $(cat err.txt)"
    "$native" "$native_plugin" --input full.y4m --size 40x30 --output n.y4m 2>/dev/null
    cmp w.y4m n.y4m || fail "the Windows build's full-range output differs from the native one"
    # So does a 10-bit 4:2:2 stream, written as 4:2:0.
    ffmpeg -v error -f lavfi -i testsrc=size=48x32:rate=5 -frames:v 2 -pix_fmt yuv422p10 -strict -1 -f yuv4mpegpipe \
        p10.y4m
    "$wine_run" "$host" "$plugin" --input p10.y4m --size 40x30 --output w10.y4m --output-chroma 420 >out.txt 2>err.txt ||
        fail "10-bit 4:2:2 y4m: $(cat err.txt)"
    "$native" "$native_plugin" --input p10.y4m --size 40x30 --output n10.y4m --output-chroma 420 2>/dev/null
    cmp w10.y4m n10.y4m || fail "the Windows build's 10-bit output differs from the native one"
    # The path list in UTF-8 (the button texts are Shift-JIS inside), as the
    # native build prints it, also into a file or a pipe.
    "$wine_run" "$host" --list-paths >w-paths.txt 2>err.txt || fail "--list-paths: $(cat err.txt)"
    "$native" --list-paths >n-paths.txt
    tr -d '\r' <w-paths.txt | cmp -s - n-paths.txt || fail "--list-paths: $(cat w-paths.txt)"
else
    echo "native build missing: PNG comparison skipped"
fi
echo "filterhost under Wine: ok"
