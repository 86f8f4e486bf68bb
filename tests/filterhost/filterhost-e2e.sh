#!/bin/sh
# End-to-end tests of filterhost, one case per run:
#   filterhost-e2e.sh CASE
# Environment: FILTERHOST, TEST_PLUGIN, STRAY_PLUGIN, NO_EXPORT_PLUGIN, and
# SINCSCALE (optional: the cases that need it are skipped without it).
set -eu
case_name=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Runs filterhost and expects it to fail cleanly: a non-zero status that is no
# signal, and exactly one line on stderr, from filterhost.
expect_error() {
    label=$1
    shift
    status=0
    "$FILTERHOST" "$@" >out.txt 2>err.txt || status=$?
    [ "$status" -ne 0 ] || fail "$label: succeeded"
    [ "$status" -lt 128 ] || fail "$label: died with status $status"
    [ "$(wc -l <err.txt)" -eq 1 ] || fail "$label: stderr is not one line: $(cat err.txt)"
    grep -q '^filterhost: ' err.txt || fail "$label: $(cat err.txt)"
}

# The expected size in bytes of a y4m stream of 4:4:4 frames.
y4m_size() { # header w h frames bytes_per_sample
    echo $(($(printf '%s\n' "$1" | wc -c) + $4 * (6 + $2 * $3 * 3 * $5)))
}

case $case_name in
yc_roundtrip)
    # The built-in picture as a .yc, then through a filter that keeps the size:
    # the same bytes come out.
    "$FILTERHOST" "$TEST_PLUGIN" --input-size 70x40 --size 70x40 --output a.70x40.yc
    [ "$(wc -c <a.70x40.yc)" -eq $((70 * 40 * 6)) ] || fail "a .yc frame of 70x40 has the wrong size"
    "$FILTERHOST" "$TEST_PLUGIN" --input a.70x40.yc --size 70x40 --output b.yc
    cmp a.70x40.yc b.yc || fail ".yc round trip changed the frame"
    "$FILTERHOST" "$TEST_PLUGIN" --input b.yc --input-size 70x40 --size 35x20 --output c.35x20.yc
    [ "$(wc -c <c.35x20.yc)" -eq $((35 * 20 * 6)) ] || fail "resized .yc has the wrong size"
    ;;
y4m_pipe)
    # 8-bit 4:4:4 from ffmpeg, through filterhost at the same size and back:
    # limited-range 8-bit values map to YC and back exactly.
    ffmpeg -v error -f lavfi -i testsrc=size=96x64:rate=5 -frames:v 3 -pix_fmt yuv444p -f yuv4mpegpipe - |
        "$FILTERHOST" "$TEST_PLUGIN" --input - --size 96x64 --output - 2>log.txt |
        ffmpeg -v error -i - -f rawvideo -pix_fmt yuv444p through.raw
    ffmpeg -v error -f lavfi -i testsrc=size=96x64:rate=5 -frames:v 3 -pix_fmt yuv444p -f rawvideo direct.raw
    cmp direct.raw through.raw || fail "y4m round trip changed the frames"
    grep -q '^filterhost: 3 frames, median' log.txt || fail "no timing line: $(cat log.txt)"
    # 4:2:0 in, resized; and 16 bits in and out.
    ffmpeg -v error -f lavfi -i testsrc=size=96x64:rate=5 -frames:v 4 -pix_fmt yuv420p -f yuv4mpegpipe in420.y4m
    "$FILTERHOST" "$TEST_PLUGIN" --input in420.y4m --size 48x32 --output out420.y4m --frame-number 7 2>/dev/null
    [ "$(wc -c <out420.y4m)" -eq "$(y4m_size 'YUV4MPEG2 W48 H32 F5:1 Ip A0:0 C444' 48 32 4 1)" ] ||
        fail "4:2:0 input gave $(wc -c <out420.y4m) bytes"
    ffmpeg -v error -f lavfi -i testsrc=size=96x64:rate=5 -frames:v 2 -pix_fmt yuv444p16le -strict -1 -f yuv4mpegpipe - |
        "$FILTERHOST" "$TEST_PLUGIN" --input - --size 32x16 --output out16.y4m 2>/dev/null
    head -c 60 out16.y4m | grep -q 'C444p16' || fail "16-bit input did not give 16-bit output"
    [ "$(wc -c <out16.y4m)" -eq "$(y4m_size 'YUV4MPEG2 W32 H16 F5:1 Ip A0:0 C444p16' 32 16 2 2)" ] ||
        fail "16-bit output has the wrong size"
    ffmpeg -v error -i out16.y4m -f null - || fail "ffmpeg cannot read the 16-bit output"
    ;;
png)
    # RGB -> YC -> RGB is exact at 8 bits (YC is finer): a PNG read and
    # written again is the same file. 16-bit output is 16-bit RGB.
    "$FILTERHOST" "$TEST_PLUGIN" --input-size 80x60 --size 80x60 --output a.png
    "$FILTERHOST" "$TEST_PLUGIN" --input a.png --size 80x60 --output b.png
    cmp a.png b.png || fail "PNG round trip changed the picture"
    "$FILTERHOST" "$TEST_PLUGIN" --input a.png --size 40x30 --output c.png --output-bits 16
    ffprobe -v error -show_entries stream=width,height,pix_fmt -of csv=p=0 c.png >probe.txt
    [ "$(cat probe.txt)" = "40,30,rgb48be" ] || fail "16-bit PNG: $(cat probe.txt)"
    "$FILTERHOST" "$TEST_PLUGIN" --input c.png --size 40x30 --output d.yc
    ;;
bad_input)
    "$FILTERHOST" "$TEST_PLUGIN" --input-size 16x16 --size 16x16 --output good.16x16.yc
    head -c 100 good.16x16.yc >short.16x16.yc
    "$FILTERHOST" "$TEST_PLUGIN" --input-size 16x16 --size 16x16 --output good.png
    head -c 60 good.png >cut.png
    printf 'not a picture at all, just text' >text.png
    printf 'YUV4MPEG2 W16 H16 C444\nFRAME\nabc' >short.y4m
    printf 'YUV4MPEG2 W16 H16 C411\n' >c411.y4m
    printf 'RIFF' >notes.y4m
    expect_error "missing input" "$TEST_PLUGIN" --input nothing.16x16.yc --size 16x16
    expect_error "short .yc" "$TEST_PLUGIN" --input short.16x16.yc --size 16x16
    expect_error "input size 0" "$TEST_PLUGIN" --input good.16x16.yc --input-size 0x16 --size 16x16
    expect_error "longer .yc" "$TEST_PLUGIN" --input good.16x16.yc --input-size 8x8 --size 16x16
    expect_error "truncated png" "$TEST_PLUGIN" --input cut.png --size 16x16
    expect_error "text as png" "$TEST_PLUGIN" --input text.png --size 16x16
    expect_error "short y4m frame" "$TEST_PLUGIN" --input short.y4m --size 16x16
    expect_error "y4m 4:1:1" "$TEST_PLUGIN" --input c411.y4m --size 16x16
    expect_error "not y4m" "$TEST_PLUGIN" --input notes.y4m --size 16x16
    expect_error "unknown type" "$TEST_PLUGIN" --input good.png --size 16x16 --output out.bmp
    expect_error "size 0" "$TEST_PLUGIN" --size 0x16
    expect_error "negative size" "$TEST_PLUGIN" --size -16x16
    expect_error "size text" "$TEST_PLUGIN" --size big
    expect_error "no size" "$TEST_PLUGIN"
    expect_error "size beyond the maximum" "$TEST_PLUGIN" --input-size 16x16 --size 9000x16
    expect_error "input beyond the maximum" "$TEST_PLUGIN" --input-size 100000x16 --size 16x16
    expect_error "beyond --max-size" "$TEST_PLUGIN" --input-size 16x16 --size 64x64 --max-size 32x32
    expect_error "bad --threads" "$TEST_PLUGIN" --size 16x16 --threads -1
    expect_error "unknown path" "$TEST_PLUGIN" --size 16x16 --path turbo
    expect_error "unknown option" "$TEST_PLUGIN" --size 16x16 --colour red
    expect_error "no GetFilterTable" "$NO_EXPORT_PLUGIN" --size 16x16
    expect_error "no plug-in" ./no-such-plugin.so --size 16x16
    expect_error "text as plug-in" ./text.png --size 16x16
    expect_error "--path without a window" "$TEST_PLUGIN" --input-size 16x16 --size 16x16 --path plain
    ;;
guard)
    # One byte changed just right of the picture (64 wide), on row 2, is
    # found and named.
    expect_error "stray write" "$STRAY_PLUGIN" --input-size 64x48 --size 32x24 --output out.yc
    grep -q 'ycp_temp: at x 64, y 2 (byte 1 of the pixel)' err.txt || fail "guard report: $(cat err.txt)"
    [ ! -e out.png ] && [ ! -e out.yc ] || fail "output left behind despite the stray write"
    ;;
threads)
    # The same frames with no workers and with pools of 1, 2, 3 and 7.
    for t in 0 1 2 3 7; do
        "$FILTERHOST" "$TEST_PLUGIN" --input-size 97x61 --size 45x113 --threads $t --output t$t.yc --frames 3 2>/dev/null
        cmp t0.yc t$t.yc || fail "$t threads differ from the direct call"
    done
    # The host's ini file: the test plug-in counts its starts there.
    "$FILTERHOST" "$TEST_PLUGIN" --input-size 8x8 --size 8x8 --ini my.ini
    "$FILTERHOST" "$TEST_PLUGIN" --input-size 8x8 --size 8x8 --ini my.ini
    grep -qx 'runs=2' my.ini || fail "ini: $(cat my.ini)"
    grep -qx 'text=hello=world' my.ini || fail "ini: $(cat my.ini)"
    ;;
sincscale_paths)
    [ -n "${SINCSCALE:-}" ] && [ -e "$SINCSCALE" ] || { echo "no sincscale plug-in: skipped"; exit 77; }
    # Each path the processor has, chosen through the settings window, gives
    # the same frame with and without workers; the paths do differ.
    ran=""
    paths=$("$FILTERHOST" --list-paths | cut -f1)
    [ -n "$paths" ] || fail "--list-paths listed nothing"
    for p in $paths; do
        status=0
        "$FILTERHOST" "$SINCSCALE" --input-size 203x97 --size 150x130 --path $p --threads 0 --ini s.ini \
            --output $p.yc 2>err.txt || status=$?
        if [ "$status" -eq 3 ]; then continue; fi
        [ "$status" -eq 0 ] || fail "$p: $(cat err.txt)"
        for t in 1 3 7; do
            "$FILTERHOST" "$SINCSCALE" --input-size 203x97 --size 150x130 --path $p --threads $t --ini s.ini \
                --output $p-$t.yc
            cmp $p.yc $p-$t.yc || fail "$p with $t threads differs from the direct call"
        done
        ran="$ran $p"
    done
    case $ran in *sse-float*) ! cmp -s plain.yc sse-float.yc || fail "plain and sse-float gave the same frame" ;; esac
    ;;
*)
    fail "unknown case $case_name"
    ;;
esac
