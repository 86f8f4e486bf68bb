#!/bin/sh
# End-to-end tests of filterhost, one case per run:
#   filterhost-e2e.sh CASE
# Environment: FILTERHOST, TEST_PLUGIN, STRAY_PLUGIN, NO_EXPORT_PLUGIN, and
# SINCSCALE (optional: the cases that need it are skipped without it).
set -eu
case_name=$1
repo=$(cd "$(dirname "$0")/../.." && pwd)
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
    "$FILTERHOST" "$TEST_PLUGIN" --input in420.y4m --size 48x32 --output out420.y4m --output-chroma 444 --frame-number 7 \
        2>/dev/null
    [ "$(wc -c <out420.y4m)" -eq "$(y4m_size 'YUV4MPEG2 W48 H32 F5:1 Ip A0:0 C444 XCOLORRANGE=LIMITED' 48 32 4 1)" ] ||
        fail "4:2:0 input gave $(wc -c <out420.y4m) bytes"
    ffmpeg -v error -f lavfi -i testsrc=size=96x64:rate=5 -frames:v 2 -pix_fmt yuv444p16le -strict -1 -f yuv4mpegpipe - |
        "$FILTERHOST" "$TEST_PLUGIN" --input - --size 32x16 --output out16.y4m 2>/dev/null
    head -c 60 out16.y4m | grep -q 'C444p16' || fail "16-bit input did not give 16-bit output"
    [ "$(wc -c <out16.y4m)" -eq "$(y4m_size 'YUV4MPEG2 W32 H16 F5:1 Ip A0:0 C444p16 XCOLORRANGE=LIMITED' 32 16 2 2)" ] ||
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
    expect_error "--path without a window" "$TEST_PLUGIN" --input-size 16x16 --size 16x16 --path plain \
        --output out.png

    # y4m headers that other programs would reject are refused, not copied.
    for header in 'F0:0 C444' 'F25 C444' 'F25:1 Ix C444' 'F25:1 C4\00044' 'F25:1 C444 XCOLORRANGE=PC' 'F25:1 C444\r'; do
        rm -f out.y4m
        printf "YUV4MPEG2 W2 H2 $header\nFRAME\n%012d" 0 >header.y4m
        expect_error "y4m header $header" "$TEST_PLUGIN" --input header.y4m --size 2x2 --output out.y4m
        [ ! -e out.y4m ] || fail "y4m header $header: output written"
    done
    grep -q 'the header line ends in CR LF' err.txt || fail "CR LF header: $(cat err.txt)"

    # A valid PNG beyond the default largest frame: --max-size raises it.
    head -c $((8193 * 2)) /dev/zero | ffmpeg -v error -f rawvideo -pix_fmt gray -s 8193x2 -i - wide.png
    expect_error "PNG beyond 8192" "$TEST_PLUGIN" --input wide.png --size 16x16
    grep -q 'a frame of 8193x2 is beyond the maximum 8192x8192 (--max-size raises it)' err.txt ||
        fail "wide PNG: $(cat err.txt)"
    "$FILTERHOST" "$TEST_PLUGIN" --input wide.png --size 16x16 --max-size 8200x16 --output wide.yc

    # --ini: only an absent file or one of ours, read and written in place;
    # anything else is refused before the plug-in starts, and left as it was.
    "$FILTERHOST" "$TEST_PLUGIN" --input-size 8x8 --size 8x8 --ini ours.ini
    mkdir folder.ini
    mkfifo pipe.ini
    ln -s /dev/null device.ini
    ln -s loop.ini loop.ini
    printf '[filterhost test]\nruns=1\n; a note\n' >note.ini
    cp "$TEST_PLUGIN" plugin.ini
    cp ours.ini readonly.ini
    chmod 444 readonly.ini
    for ini in folder.ini pipe.ini device.ini loop.ini note.ini text.png plugin.ini readonly.ini no-folder/x.ini \
        ours.ini/x.ini; do
        [ "$ini" != readonly.ini ] || [ ! -w readonly.ini ] || continue  # root may write anyway
        regular=false
        if [ -f "$ini" ] && [ ! -L "$ini" ]; then regular=true; cp "$ini" before; fi
        expect_error "--ini $ini" "$TEST_PLUGIN" --input-size 8x8 --size 8x8 --ini "$ini" --output out.png
        grep -qF "$ini" err.txt || fail "--ini $ini: the message does not name it: $(cat err.txt)"
        [ ! -e out.png ] || fail "--ini $ini: output written"
        ! $regular || cmp -s "$ini" before || fail "--ini $ini: the file changed"
    done
    [ -d folder.ini ] && [ -p pipe.ini ] && [ -L device.ini ] && [ -c /dev/null ] && [ ! -e no-folder ] ||
        fail "--ini replaced what was there"
    # A save that fails (here a file size limit below the file's new size)
    # is an error, and the file keeps what it had.
    { echo '[filterhost test]'; printf 'note=%04000d\n' 0; } >big.ini
    cp big.ini big-before.ini
    (
        trap '' XFSZ
        ulimit -f 4
        expect_error "failed save" "$TEST_PLUGIN" --input-size 8x8 --size 8x8 --ini big.ini
    ) || exit 1
    grep -q 'cannot save the settings to big.ini' err.txt || fail "failed save: $(cat err.txt)"
    cmp big.ini big-before.ini || fail "a failed save changed the ini file"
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
ini_file)
    # The test plug-in counts its starts in the ini file. Written in place:
    # through a link to the file it names, keeping the file's permissions.
    printf '[filterhost test]\nruns=1\n' >real.ini
    chmod 640 real.ini
    ln -s real.ini link.ini
    "$FILTERHOST" "$TEST_PLUGIN" --input-size 8x8 --size 8x8 --ini link.ini
    [ -L link.ini ] || fail "the link was replaced"
    grep -qx 'runs=2' real.ini || fail "linked ini: $(cat real.ini)"
    [ "$(stat -c %a real.ini)" = 640 ] || fail "the ini file's permissions changed to $(stat -c %a real.ini)"
    # A byte-order mark, CR LF and CR-only line ends are read.
    printf '\357\273\277[filterhost test]\r\nruns=5\r\n' >bom.ini
    printf '[filterhost test]\rruns=7\r' >cr.ini
    for ini in bom.ini cr.ini; do
        before=$(tr '\r' '\n' <$ini | sed -n 's/^runs=//p')
        "$FILTERHOST" "$TEST_PLUGIN" --input-size 8x8 --size 8x8 --ini $ini
        grep -qx "runs=$((before + 1))" $ini || fail "$ini lost its settings: $(cat $ini)"
    done
    # Stored numbers beyond 32 bits are kept as written: sincscale keeps an
    # unknown "simd" and saves it again at the window's end.
    if [ -n "${SINCSCALE:-}" ] && [ -e "$SINCSCALE" ]; then
        "$FILTERHOST" "$SINCSCALE" --input-size 16x16 --size 16x16 --ini s.ini
        for simd in 99999999999 -99999999999 2147483648; do
            sed "s/^simd=.*/simd=$simd/" s.ini >s.new && mv s.new s.ini
            "$FILTERHOST" "$SINCSCALE" --input-size 16x16 --size 16x16 --ini s.ini
            grep -qx "simd=$simd" s.ini || fail "simd=$simd rewritten: $(cat s.ini)"
        done
    else
        echo "no sincscale plug-in: stored numbers beyond 32 bits not checked"
    fi
    ;;
y4m_range)
    # The same picture in full and in limited range gives the same YC frame,
    # at 8 and at 16 bits: grey levels of 0, 1/3, 2/3 and 1, which both
    # ranges hold exactly.
    printf 'YUV4MPEG2 W4 H1 F25:1 Ip C444 XCOLORRANGE=FULL\nFRAME\n\0\125\252\377\200\200\200\200\200\200\200\200' >full8.y4m
    printf 'YUV4MPEG2 W4 H1 F25:1 Ip C444 XCOLORRANGE=LIMITED\nFRAME\n\20\131\242\353\200\200\200\200\200\200\200\200' >limited8.y4m
    printf 'YUV4MPEG2 W4 H1 F25:1 Ip C444\nFRAME\n\20\131\242\353\200\200\200\200\200\200\200\200' >unstated8.y4m
    chroma16='\0\200\0\200\0\200\0\200'
    printf "YUV4MPEG2 W4 H1 F25:1 Ip C444p16 XCOLORRANGE=FULL\nFRAME\n\0\0\125\125\252\252\377\377$chroma16$chroma16" >full16.y4m
    printf "YUV4MPEG2 W4 H1 F25:1 Ip C444p16 XCOLORRANGE=LIMITED\nFRAME\n\0\20\0\131\0\242\0\353$chroma16$chroma16" >limited16.y4m
    for f in full8 limited8 unstated8 full16 limited16; do
        "$FILTERHOST" "$TEST_PLUGIN" --input $f.y4m --size 4x1 --output $f.yc 2>/dev/null
    done
    for f in limited8 unstated8 full16 limited16; do
        cmp full8.yc $f.yc || fail "$f.y4m gives another YC frame than full8.y4m"
    done
    # ffmpeg's full-range ("yuvj") grey of 64 is a PNG grey of 64, and so is
    # its limited-range one.
    for format in yuvj444p yuv444p; do
        ffmpeg -v error -f lavfi -i color=c=0x404040:size=16x8 -frames:v 1 -pix_fmt $format -f yuv4mpegpipe -y grey.y4m
        "$FILTERHOST" "$TEST_PLUGIN" --input grey.y4m --size 16x8 --output grey.png 2>/dev/null
        ffmpeg -v error -i grey.png -f rawvideo -pix_fmt gray - | od -An -tu1 -v | tr -s ' ' '\n' | sort -u >levels.txt
        [ "$(tr '\n' ' ' <levels.txt)" = " 64 " ] || fail "$format grey 64 became $(tr '\n' ' ' <levels.txt)"
    done
    # Full range is kept on output: ffmpeg's full-range frames come back
    # unchanged, marked as full range.
    ffmpeg -v error -f lavfi -i testsrc=size=48x32:rate=5 -frames:v 2 -pix_fmt yuvj444p -f yuv4mpegpipe in.y4m
    "$FILTERHOST" "$TEST_PLUGIN" --input in.y4m --size 48x32 --output out.y4m 2>/dev/null
    head -n 1 out.y4m | grep -q ' XCOLORRANGE=FULL$' || fail "output header: $(head -n 1 out.y4m)"
    ffmpeg -v error -i in.y4m -f rawvideo -pix_fmt yuvj444p in.raw
    ffmpeg -v error -i out.y4m -f rawvideo -pix_fmt yuvj444p out.raw
    cmp in.raw out.raw || fail "full-range frames changed on the way through"
    # Only well-formed headers are written: a mixed-interlace stream (whose
    # frame flags are not kept) becomes unknown, unknown X fields are dropped.
    printf 'YUV4MPEG2 W2 H2 F30000:1001 Im A1:1 C444 XFUTURE=1\nFRAME\n%012d' 0 >mixed.y4m
    "$FILTERHOST" "$TEST_PLUGIN" --input mixed.y4m --size 2x2 --output mixed-out.y4m 2>/dev/null
    [ "$(head -n 1 mixed-out.y4m)" = 'YUV4MPEG2 W2 H2 F30000:1001 I? A0:0 C444' ] ||
        fail "mixed-interlace output header: $(head -n 1 mixed-out.y4m)"
    ffmpeg -v error -i mixed-out.y4m -f null - || fail "ffmpeg rejects the output"
    ;;
y4m_formats)
    # Every form ffmpeg writes, by its -pix_fmt, through filterhost at the
    # same size: the output has the input's form (the same C tag, which
    # ffmpeg reads as the same pix_fmt) and, up to 12 bits, the same frames
    # byte for byte; at 14 and 16 bits YC is coarser than a sample, so samples
    # may move by up to half a YC step. Odd sizes at 8 bits and 4:4:4 (ffmpeg
    # 5.1 writes subsampled chroma of odd widths at other depths in a layout
    # it cannot read back itself).
    cat >compare.py <<'PY'
import sys
a, b, bits = open(sys.argv[1], "rb").read(), open(sys.argv[2], "rb").read(), int(sys.argv[3])
if len(a) != len(b):
    sys.exit("frames of %d and %d bytes" % (len(a), len(b)))
# FRAME lines are 6 bytes: the samples after each stay 2-byte aligned.
wa, wb = memoryview(a[:len(a) // 2 * 2]).cast("H"), memoryview(b[:len(b) // 2 * 2]).cast("H")
worst = max(abs(x - y) for x, y in zip(wa, wb))
limit = (224 << (bits - 8)) // 4096 // 2 + 1
sys.exit(0 if worst <= limit else "samples differ by up to %d (at most %d expected)" % (worst, limit))
PY
    for case in yuv420p:8:47x31 yuvj420p:8:47x31 yuv422p:8:47x31 yuvj422p:8:48x32 yuv444p:8:47x31 gray:8:47x31 \
        yuv420p9:9:48x32 yuv420p10:10:48x32 yuv422p10:10:48x32 yuv444p10:10:47x31 yuv420p12:12:48x32 \
        yuv422p12:12:48x32 yuv444p12:12:48x32 yuv420p14:14:48x32 yuv444p14:14:48x32 yuv420p16:16:48x32 \
        yuv422p16:16:48x32 yuv444p16:16:48x32 gray10:10:48x32 gray12:12:48x32 gray16:16:48x32; do
        format=${case%%:*} rest=${case#*:}
        bits=${rest%%:*} size=${rest#*:}
        rm -f in.y4m out.y4m
        ffmpeg -v error -f lavfi -i testsrc=size=$size:rate=5 -frames:v 2 -pix_fmt $format -strict -1 -f yuv4mpegpipe in.y4m
        "$FILTERHOST" "$TEST_PLUGIN" --input in.y4m --size $size --output out.y4m 2>log.txt || fail "$format: $(cat log.txt)"
        tag_in=$(head -n 1 in.y4m | tr ' ' '\n' | grep '^C')
        tag_out=$(head -n 1 out.y4m | tr ' ' '\n' | grep '^C')
        [ "$tag_in" = "$tag_out" ] || fail "$format: $tag_in in, $tag_out out"
        # (ffmpeg reads its yuvj formats back as yuv ones with full range.)
        read_as=$(ffprobe -v error -show_entries stream=pix_fmt -of csv=p=0 out.y4m | sed 's/^yuvj/yuv/; s/le$//')
        [ "$read_as" = "$(echo $format | sed 's/^yuvj/yuv/')" ] || fail "$format: ffmpeg reads the output as $read_as"
        tail -n +2 in.y4m >in.frames
        tail -n +2 out.y4m >out.frames
        if [ "$bits" -le 12 ]; then
            cmp -s in.frames out.frames || fail "$format $size: the samples changed on the way through"
        else
            python3 compare.py in.frames out.frames $bits || fail "$format $size: the samples moved too far"
        fi
    done
    # Into another form and back: 4:2:0 and 4:2:2 become 4:4:4 with their
    # chroma repeated, and go back to the same samples (each chroma sample is
    # the mean of the pixels it covers, also at odd edges); 8-bit limited
    # range goes to 10 bits and back unchanged.
    for format in yuv420p yuv422p; do
        chroma=$(echo $format | cut -c4-6)
        ffmpeg -v error -f lavfi -i testsrc=size=47x31:rate=5 -frames:v 2 -pix_fmt $format -f yuv4mpegpipe -y in.y4m
        "$FILTERHOST" "$TEST_PLUGIN" --input in.y4m --size 47x31 --output wide.y4m --output-chroma 444 \
            --output-bits 10 2>/dev/null
        head -n 1 wide.y4m | grep -q ' C444p10 ' || fail "$format to 444p10: $(head -n 1 wide.y4m)"
        "$FILTERHOST" "$TEST_PLUGIN" --input wide.y4m --size 47x31 --output back.y4m --output-chroma $chroma \
            --output-bits 8 2>/dev/null
        ffmpeg -v error -i in.y4m -f rawvideo -y in.raw
        ffmpeg -v error -i back.y4m -f rawvideo -pix_fmt $format -y back.raw
        cmp in.raw back.raw || fail "$format -> 444p10 -> $chroma changed the samples"
    done
    # Resized: the input's form, which ffmpeg reads; 10 bits make a 16-bit PNG.
    ffmpeg -v error -f lavfi -i testsrc=size=96x64:rate=5 -frames:v 2 -pix_fmt yuv422p10 -strict -1 -f yuv4mpegpipe -y in.y4m
    "$FILTERHOST" "$TEST_PLUGIN" --input in.y4m --size 50x30 --output small.y4m 2>/dev/null
    probe=$(ffprobe -v error -show_entries stream=width,height,pix_fmt -of csv=p=0 small.y4m)
    [ "$probe" = "50,30,yuv422p10le" ] || fail "resized 4:2:2 10-bit: $probe"
    "$FILTERHOST" "$TEST_PLUGIN" --input in.y4m --size 50x30 --output small.png 2>/dev/null
    [ "$(ffprobe -v error -show_entries stream=pix_fmt -of csv=p=0 small.png)" = "rgb48be" ] ||
        fail "10-bit input gives no 16-bit PNG"
    "$FILTERHOST" "$TEST_PLUGIN" --input in.y4m --size 50x30 --output mono.y4m --output-chroma mono 2>/dev/null
    [ "$(ffprobe -v error -show_entries stream=pix_fmt -of csv=p=0 mono.y4m)" = "gray10le" ] || fail "mono output"
    # Forms ffmpeg does not write, and options that do not fit, are refused.
    for header in C420p8 C444p11 C422p Cmono8 Cmono14 C444alpha C411 C420p016; do
        printf "YUV4MPEG2 W2 H2 F25:1 Ip $header\nFRAME\n%024d" 0 >header.y4m
        expect_error "y4m $header" "$TEST_PLUGIN" --input header.y4m --size 2x2 --output out.y4m
        grep -q "unsupported y4m colour space $header" err.txt || fail "$header: $(cat err.txt)"
    done
    expect_error "--output-bits 11" "$TEST_PLUGIN" --input in.y4m --size 8x8 --output o.y4m --output-bits 11
    expect_error "10-bit PNG" "$TEST_PLUGIN" --input in.y4m --size 8x8 --output o.png --output-bits 10
    expect_error "--output-chroma 411" "$TEST_PLUGIN" --input in.y4m --size 8x8 --output o.y4m --output-chroma 411
    expect_error "--output-chroma for PNG" "$TEST_PLUGIN" --input in.y4m --size 8x8 --output o.png --output-chroma 420
    expect_error "14-bit mono" "$TEST_PLUGIN" --input in.y4m --size 8x8 --output o.y4m --output-chroma mono --output-bits 14
    ;;
tool_messages)
    # Runs that would do nothing useful, or put binary into a terminal, are
    # refused with one line; so is a folder as output.
    expect_error "nothing to do" "$TEST_PLUGIN" --input-size 8x8 --size 8x8
    grep -q 'nothing to do: give --output FILE' err.txt || fail "no output: $(cat err.txt)"
    mkdir out
    expect_error "folder as output" "$TEST_PLUGIN" --input-size 8x8 --size 8x8 --output out/
    grep -q 'out/ is a folder' err.txt || fail "folder: $(cat err.txt)"
    status=0
    script -qec "'$FILTERHOST' '$TEST_PLUGIN' --input-size 8x8 --size 8x8 --output -" /dev/null >tty.txt 2>&1 ||
        status=$?
    [ "$status" -eq 1 ] || fail "y4m to a terminal: status $status"
    grep -q 'not to the terminal' tty.txt || fail "y4m to a terminal: $(cat tty.txt)"
    ! grep -q YUV4MPEG2 tty.txt || fail "y4m written to a terminal"
    "$FILTERHOST" "$TEST_PLUGIN" --input-size 8x8 --size 8x8 --output - | head -c 9 | grep -q YUV4MPEG2 ||
        fail "y4m to a pipe"

    # scripts/frame-hashes.sh on a build that is missing or broken: no list,
    # a line on stderr, a non-zero status.
    mkdir -p broken/bin
    printf '#!/bin/sh\nexit 1\n' >broken/bin/filterhost
    chmod +x broken/bin/filterhost
    : >broken/bin/sincscale.so
    for build in "$work/nonexistent" "$work/broken"; do
        status=0
        "$repo/scripts/frame-hashes.sh" "$build" >hashes.txt 2>err.txt || status=$?
        [ "$status" -ne 0 ] || fail "frame-hashes.sh $build: exit 0"
        [ ! -s hashes.txt ] || fail "frame-hashes.sh $build printed $(cat hashes.txt)"
        grep -q '^frame-hashes: ' err.txt || fail "frame-hashes.sh $build: $(cat err.txt)"
    done

    # Without --path, sincscale runs the path its configuration names: the
    # run says which, and where the choice came from.
    [ -n "${SINCSCALE:-}" ] && [ -e "$SINCSCALE" ] || { echo "no sincscale plug-in: path lines not checked"; exit 0; }
    path_line() { # expected line, then filterhost's arguments
        expected=$1
        shift
        "$FILTERHOST" "$SINCSCALE" --input-size 16x16 --size 8x8 --output o.png "$@" 2>err.txt || fail "$*: $(cat err.txt)"
        grep -qxF "filterhost: $expected" err.txt || fail "expected '$expected', got: $(cat err.txt)"
    }
    path_line 'path: plain (default: s.ini holds no simd; --path chooses one)' --ini s.ini
    path_line 'path: plain (from --path)' --ini s.ini --path plain
    path_line 'path: plain (from s.ini, simd=0)' --ini s.ini
    sed 's/^simd=.*/simd=99/' s.ini >s.new && mv s.new s.ini
    path_line 'path: plain (simd=99 in s.ini names no path)' --ini s.ini
    if "$FILTERHOST" --list-paths | grep -q '^sse2-int.*yes$'; then
        path_line 'path: sse2-int (from --path)' --ini s.ini --path sse2-int
        path_line 'path: sse2-int (from s.ini, simd=1)' --ini s.ini
    fi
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
