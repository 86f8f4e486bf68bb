#!/bin/sh
# Whole drops under Wine: filterhost loads subdrop.auf beside it, drags text,
# files, virtual files or a picture onto its exedit window through real OLE, and reports
# what the window received; this checks the report, the exit status and the
# saved copy of the dropped file.
#   drop_end_to_end.sh WINE_RUN FILTERHOST_EXE WORK_DIR [one]
# "one" runs a single drop (where every Wine start is slow): Unicode text
# converted to code page 932, saved to a temporary file and handed to the
# window as a DROPFILES block: subdrop's drop target, the host's data object
# and window procedure, i.e. the COM and window calls whose calling
# convention only 32-bit code can get wrong.
#
# Wine reproduces the OLE drag loop (DoDragDrop calling the registered
# target's DragEnter, DragOver on each step the source continues, and Drop
# with the cursor point, and handing each answer to the source's
# GiveFeedback), WM_DROPFILES between
# windows of one process with DragQueryFile*, and code page 932's Unicode
# mapping. It cannot show MLang's detection (Wine's DetectInputCodepage
# answers E_NOTIMPL, so CF_TEXT that is neither UTF-8 nor code page 932 is
# written as dropped, where Windows may convert it), nor a drag from another
# process such as Explorer.
set -eu
wine_run=$1 filterhost=$2 work=$3 cases=${4:-all}
rm -rf "$work"
mkdir -p "$work/files"
failures=0

# Test texts, made here (the big ones must not live in the repository).
printf '\202\261\202\361\202\311\202\277\202\315\r\n' >"$work/sjis.txt"              # こんにちは in Shift-JIS
printf '\343\201\223\343\202\223\343\201\253\343\201\241\343\201\257\n' >"$work/utf8.txt"  # the same in UTF-8
printf '\202\261\202\361\202\311\202\277\202\315\n' >"$work/utf8.sjis"
printf 'caf\351 cr\350me br\373l\351' >"$work/latin1.txt"
printf '[exedit]\r\nwidth=1280\r\nheight=720\r\n[0]\r\nstart=1\r\n' >"$work/object.txt"
printf '[vo.0]\r\n_name=Text\r\n' >"$work/alias.txt"
printf '\n[exedit]\r\n' >"$work/late_header.txt"
printf 'ab\000cd' >"$work/inner_nul.txt"
: >"$work/empty.txt"
# Unicode texts as UTF-8 files, and the Shift-JIS bytes code page 932 gives.
printf '\343\201\202\343\202\242\346\274\242\345\255\227\357\275\261\357\276\236\r\n' >"$work/japanese.u8"  # あア漢字ｱﾞ
printf '\202\240\203\101\212\277\216\232\261\336\r\n' >"$work/japanese.sjis"
# ～ (U+FF5E) and － (U+FF0D) are 0x8160 and 0x817C in code page 932; the
# same bytes are 〜 (U+301C) and − (U+2212) in JIS tables, which 932 lacks.
printf '\357\275\236\357\274\215 \343\200\234\342\210\222' >"$work/tilde_minus.u8"
printf '\201\140\201\174 ??' >"$work/tilde_minus.sjis"
# An emoji and an accented letter have no Shift-JIS form: one '?' each (the
# emoji too, though it is two UTF-16 units), no best-fit look-alike.
printf 'caf\303\251 \360\237\230\200!' >"$work/emoji.u8"
printf 'caf? ?!' >"$work/emoji.sjis"
printf '[exedit]\r\n\346\274\242\r\n' >"$work/object.u8"
printf '[exedit]\r\n\212\277\r\n' >"$work/object.sjis"
# Files to drag, one with a Japanese name.
printf 'clip' >"$work/files/clip.mp4"
printf 'picture' >"$work/files/動画.png"

# drop NAME ARGS...: one run of filterhost's subdrop mode; its report goes to
# $work/NAME.lf and its exit status to $status. Checks then add to $problems.
drop() {
    name=$1
    shift
    status=0
    "$wine_run" "$filterhost" subdrop "$@" >"$work/$name.out" 2>"$work/$name.err" || status=$?
    tr -d '\r' <"$work/$name.out" >"$work/$name.lf"
    problems=""
}
expect() {
    grep -qxE "$1" "$work/$name.lf" || problems="$problems missing '$1';"
}
expect_status() {
    [ "$status" -eq "$1" ] || problems="$problems exit=$status, not $1;"
}
expect_same() {
    cmp -s "$1" "$2" || problems="$problems $(basename "$1") differs from $(basename "$2");"
}
verdict() {
    if [ -n "$problems" ]; then
        echo "FAIL $name:$problems"
        sed 's/^/    /' "$work/$name.lf" | head -20
        sed 's/^/    stderr: /' "$work/$name.err" | head -5
        failures=$((failures + 1))
    else
        echo "ok   $name"
    fi
}
# A drag that is taken shows the copy cursor at every step (DragEnter, each
# DragOver) and ends in a copy: the source keeps what it dragged.
expect_copy_feedback() {
    expect 'feedback: 1( 1)+'
    expect 'drop: DRAGDROP_S_DROP, effect 1'
}
# The checks of every text drop that arrives: KIND X,Y.
expect_text_drop() {
    kind=$1 point=$2
    expect 'func_init: 1'
    expect_copy_feedback
    expect "kind: $kind"
    expect 'files in block: 1'
    expect "point: $point"
    expect 'fNC: 0'
    expect 'block: path \+ 22 bytes, list ends in two NULs: yes'
    # Windows names the directory with four uppercase hex digits, Wine with
    # lowercase ones and no padding.
    expect 'temp dir: .*\\sub[0-9A-Fa-f]{1,4}\.(tmp|TMP)'
    expect 'temp dir after exit: removed'
    expect 'temp path after the end: as it was'
    expect 'OLE after the end: balanced'
    case $kind in
    "plain text") ext=txt ;;
    alias) ext=exa ;;
    *) ext=exo ;;
    esac
    expect "file: .*\\\\sub[0-9A-Fa-f]{1,4}\.(tmp|TMP)\\\\subdrop\.$ext"
}

# run NAME TEXT_FILE KIND X,Y [extra args]: a text drop that must arrive as dropped.
run() {
    run_name=$1 file=$2 kind=$3 point=$4
    shift 4
    drop "$run_name" --drop-text "Z:$work/$file" --save-dropped "Z:$work/$run_name.saved" "$@"
    expect_status 0
    expect_text_drop "$kind" "$point"
    expect 'bytes: match .*'
    expect_same "$work/$run_name.saved" "$work/$file"
    verdict
}

# unicode NAME UTF8_FILE SJIS_FILE KIND [extra args]: Unicode text, converted
# to code page 932 on the way; the saved copy must hold the Shift-JIS bytes.
unicode() {
    uni_name=$1 file=$2 expected=$3 kind=$4
    shift 4
    drop "$uni_name" --drop-text "Z:$work/$file" --save-dropped "Z:$work/$uni_name.saved" "$@"
    expect_status 0
    expect_text_drop "$kind" 40,30
    expect 'bytes: match .*'
    expect_same "$work/$uni_name.saved" "$work/$expected"
    verdict
}

if [ "$cases" = one ]; then
    unicode unicode_japanese japanese.u8 japanese.sjis "plain text" --as unicode
    exit "$((failures != 0))"
fi

# 50 MB of lines.
yes 'A line of dropped text, 0123456789 abcdefghijklmnopqrstuvwxyz.' | head -c 52428800 >"$work/big.txt"
# 50 MB of Unicode text; glibc's CP932 table gives what code page 932 gives
# for these characters.
yes '日本語の行、テキスト 0123456789 ｶﾀｶﾅ abcdefghijklmnopqrstuvwxyz.' | head -c 52428800 >"$work/big.u8"
# The cut may fall inside a character: end on whole lines.
sed -i '$d' "$work/big.u8"
iconv -f UTF-8 -t CP932 "$work/big.u8" >"$work/big.sjis"
run shift_jis sjis.txt "plain text" 40,30
# UTF-8 in CF_TEXT is converted before any guess, on Windows as under Wine.
unicode utf8_as_text utf8.txt utf8.sjis "plain text" --as text
# Latin-1 is neither UTF-8 nor code page 932: Wine's MLang cannot detect it,
# so it is written as dropped; on Windows MLang may convert it when sure.
run latin1_unconverted latin1.txt "plain text" 40,30
run object object.txt "object file" 5,7 --drop-point 5,7
run alias alias.txt alias 600,400 --drop-point 600,400
run header_after_newline late_header.txt "plain text" 40,30
run empty empty.txt "plain text" 0,0 --drop-point 0,0
run fifty_megabytes big.txt "plain text" 40,30

unicode unicode_japanese japanese.u8 japanese.sjis "plain text" --as unicode
unicode unicode_tilde_minus tilde_minus.u8 tilde_minus.sjis "plain text" --as unicode
unicode unicode_emoji emoji.u8 emoji.sjis "plain text" --as unicode
unicode unicode_object_header object.u8 object.sjis "object file" --as unicode
# Offered both ways (CF_TEXT holding UTF-8, as some programs do): Unicode wins.
unicode both_forms japanese.u8 japanese.sjis "plain text" --as both
unicode unicode_fifty_megabytes big.u8 big.sjis "plain text" --as unicode

# A mismatch is a failure: the text stops at its first NUL, the file had more.
drop inner_nul --drop-text "Z:$work/inner_nul.txt"
expect_status 1
expect 'bytes: differ \(5 expected, 2 in the file\)'
verdict

# Files: exedit's window receives the list as it was dragged, wide or narrow,
# with the drop point; the Japanese name survives both forms.
for form in wide narrow; do
    drop "files_$form" --drop-files "Z:$work/files/clip.mp4" "Z:$work/files/動画.png" --file-names "$form" \
        --drop-point 50,60 --save-dropped "Z:$work/files_$form.saved"
    expect_status 0
    expect 'func_init: 1'
    expect_copy_feedback
    expect 'files in block: 2'
    expect "names: $form"
    expect "file 1: Z:$work/files/clip.mp4"
    expect "file 2: Z:$work/files/動画.png"
    expect 'point: 50,60'
    expect 'fNC: 0'
    expect 'paths: match'
    expect_same "$work/files_$form.saved" "$work/files/clip.mp4"
    verdict
done

# A drag of something subdrop does not take (a sound, CF_WAVE) is refused:
# no effect at any step of the drag (the cursor over exedit's window never
# promises a copy), and nothing reaches exedit's window. Wine passes each
# DragEnter/DragOver answer to the source's GiveFeedback as Windows does, but
# draws no cursor; and Wine forgets a target whose DragEnter answers anything
# but S_OK, so a refusal by error code never reached DragOver here as it does
# on Windows (the bridge test calls DragOver directly for that). The drag
# ends with effect 0; Wine's DoDragDrop then answers DRAGDROP_S_DROP (it
# calls the target's DragLeave, not Drop), where OLE may answer
# DRAGDROP_S_CANCEL: either is a refusal.
drop sound_only --drop-other
expect_status 0
expect 'func_init: 1'
expect 'feedback: 0( 0)+'
expect 'drop: DRAGDROP_S_(CANCEL|DROP), effect 0'
expect 'nothing arrived'
verdict

# Virtual files and pictures go to the folder the configuration names
# (never the real Pictures folder: Wine links it to the home directory).
# Wine reproduces the OLE side of a browser's or mail program's drag within
# one process: a data object offering FileGroupDescriptorW and FileContents
# per index (as a global-memory block or an IStream), CF_DIB or "PNG", and
# the target's QueryGetData/GetData calls on it. It cannot show a drag from
# another process (OLE marshalling the data object and its streams, which
# a real browser's drag goes through), nor what a given browser offers.
config=$work/config.ini
folder_of() { printf 'Z:%s' "$1" | tr / '\\'; }
configure() {
    printf '[Mojidrop]\r\ndrop_folder=%s\r\n' "$(folder_of "$1")" >"$config"
}
# listing DIR: the names in DIR, one a line, sorted.
listing() { (cd "$1" && ls -A | LC_ALL=C sort); }
expect_listing() {
    [ "$(listing "$1")" = "$2" ] || problems="$problems $1 holds $(listing "$1" | tr '\n' ' ');"
}
printf 'first virtual file' >"$work/virtual1.txt"
head -c 300000 /dev/urandom >"$work/virtual2.bin"  # more than one 64 KiB read

# Two virtual files and a folder entry: a Japanese name, and a name that
# tries to leave the folder with characters Windows forbids. Both land in
# the folder under safe names, in one WM_DROPFILES; the folder entry is
# skipped. A second drop of the same names gets " (2)" and leaves the
# first files as they were.
configure "$work/virtual"
for round in 1 2; do
    drop "virtual_$round" --drop-virtual "動画.png=Z:$work/virtual1.txt" "Album/" \
        '..\..\evil:name?.png'"=Z:$work/virtual2.bin" --ini "Z:$config" --drop-point 70,80
    expect_status 0
    expect_copy_feedback
    expect 'files in block: 2'
    expect 'point: 70,80'
    expect 'fNC: 0'
    suffix=$([ $round = 1 ] && echo '' || echo ' \(2\)')
    expect "file 1: Z:.*\\\\virtual\\\\動画$suffix\.png"
    expect "file 2: Z:.*\\\\virtual\\\\evil_name_$suffix\.png"
    expect 'bytes 1: match'
    expect 'bytes 2: match'
    verdict
done
name=virtual_folder_after_two_drops
problems=""
expect_listing "$work/virtual" "$(printf '%s\n' 'evil_name_ (2).png' evil_name_.png '動画 (2).png' 動画.png | LC_ALL=C sort)"
expect_same "$work/virtual/動画.png" "$work/virtual1.txt"
expect_same "$work/virtual/evil_name_.png" "$work/virtual2.bin"
verdict

# The contents as an IStream (as mail programs hand out attachments), read
# in parts; then a stream that fails halfway: no file, nothing posted.
configure "$work/streamed"
drop virtual_stream --drop-virtual "mail attachment.bin=Z:$work/virtual2.bin" --medium stream --ini "Z:$config"
expect_status 0
expect 'files in block: 1'
expect "file 1: Z:.*\\\\streamed\\\\mail attachment\.bin"
expect 'bytes 1: match'
verdict
drop virtual_broken_stream --drop-virtual "broken.bin=Z:$work/virtual2.bin" --medium broken-stream --ini "Z:$config"
expect_status 1
expect 'nothing arrived'
expect 'debug output: subdrop: broken.bin: reading the source failed after 150000 bytes .*'
expect_listing "$work/streamed" 'mail attachment.bin'
verdict

# Pictures alone. A DIB becomes a .bmp that ImageMagick reads back to the
# pixels of the picture it was made from: 24 bits with padded rows, 16
# colours in a palette, 256 colours run-length encoded, 32 bits with alpha
# behind a V5 header.
configure "$work/pictures"
convert -size 7x5 -seed 1 plasma: -type TrueColor -depth 8 "$work/rgb.png"
convert "$work/rgb.png" -type TrueColor BMP3:"$work/rgb.bmp"
cp "$work/rgb.png" "$work/rle.png"
convert "$work/rle.png" -type Palette -compress RLE BMP3:"$work/rle.bmp"
convert -size 7x5 -seed 2 plasma: -colors 16 -type Palette -depth 8 "$work/palette.png"
convert "$work/palette.png" -type Palette BMP3:"$work/palette.bmp"
convert -size 7x5 -seed 3 plasma: -alpha set -channel A -fx 'i/7' +channel -depth 8 "$work/alpha.png"
convert "$work/alpha.png" BMP:"$work/alpha.bmp"
for picture in rgb palette rle alpha; do
    drop "dib_$picture" --drop-image "Z:$work/$picture.bmp" --ini "Z:$config" --save-dropped "Z:$work/$picture.saved.bmp"
    expect_status 0
    expect_copy_feedback
    expect 'files in block: 1'
    expect 'file 1: Z:.*\\pictures\\subdrop-[0-9]{8}-[0-9]{6}( \([0-9]+\))?\.bmp'
    expect 'bytes 1: match'
    convert "$work/$picture.png" -depth 8 rgba:"$work/$picture.expected.rgba"
    convert "$work/$picture.saved.bmp" -depth 8 rgba:"$work/$picture.got.rgba" 2>/dev/null || true
    expect_same "$work/$picture.got.rgba" "$work/$picture.expected.rgba"
    verdict
done
drop png --drop-image "Z:$work/rgb.png" --image-format png --ini "Z:$config" --save-dropped "Z:$work/png.saved"
expect_status 0
expect_copy_feedback
expect 'file 1: Z:.*\\pictures\\subdrop-[0-9]{8}-[0-9]{6}( \([0-9]+\))?\.png'
expect 'bytes 1: match'
expect_same "$work/png.saved" "$work/rgb.png"
verdict
# The form is taken from the file's signature: a PNG goes as "PNG" without
# --image-format (the BMP drops above go as CF_DIB the same way).
drop png_by_signature --drop-image "Z:$work/rgb.png" --ini "Z:$config" --save-dropped "Z:$work/png_by_signature.saved"
expect_status 0
expect 'file 1: Z:.*\\pictures\\subdrop-[0-9]{8}-[0-9]{6}( \([0-9]+\))?\.png'
expect 'bytes 1: match'
expect_same "$work/png_by_signature.saved" "$work/rgb.png"
verdict
# filterhost's own 1x1 picture, which subdrop refused before it took pictures.
drop picture_only --drop-picture --ini "Z:$config"
expect_status 0
expect 'file 1: Z:.*\\pictures\\subdrop-[0-9]{8}-[0-9]{6}( \([0-9]+\))?\.bmp'
expect 'bytes 1: match'
verdict

# A DIB (24 bits, uncompressed) whose header claims more rows than its
# block holds is refused:
# nothing written, nothing posted, the reason in the debugger output.
before=$(listing "$work/pictures")
cp "$work/rgb.bmp" "$work/tall.bmp"
printf '\377\377\000\000' | dd of="$work/tall.bmp" bs=1 seek=22 conv=notrunc 2>/dev/null  # height 65535
drop dib_too_tall --drop-image "Z:$work/tall.bmp" --ini "Z:$config"
expect_status 1
expect 'nothing arrived'
expect 'debug output: subdrop: the dragged picture is refused: .*'
expect_listing "$work/pictures" "$before"
verdict

# A folder that cannot be made (below a file): the drop fails cleanly.
printf 'not a folder' >"$work/plain_file"
configure "$work/plain_file/drops"
drop folder_cannot_be_made --drop-virtual "a.txt=Z:$work/virtual1.txt" --ini "Z:$config"
expect_status 1
expect 'nothing arrived'
expect 'debug output: subdrop: cannot create the folder for dropped files .*plain_file\\drops .*'
verdict

# No exedit among the host's filters: the start fails, and with no func_exit
# after it (a host need not call it) it leaves the temporary path as it was
# and OLE as it was. Wine reproduces the folder calls and OLE's counting.
drop without_exedit --drop-text "Z:$work/sjis.txt" --without-exedit
expect_status 0
expect 'func_init: 0'
expect 'temp path after the end: as it was'
expect 'OLE after the end: balanced'
verdict

# The same file drag with subdrop loaded but not started: no drop target on
# the window, which takes files through DragAcceptFiles as exedit does. On
# Windows, OLE then hands the files over as WM_DROPFILES itself, which is what
# the target's file path reproduces. Wine does not: Wine 8.0 (Debian 12)
# answers DRAGDROP_S_DROP with effect 0 and nothing arrives, so this case
# cannot show the Windows behaviour. What Wine does is printed, and either
# answer passes: the report must only be whole.
drop files_without_target --drop-files "Z:$work/files/clip.mp4" --skip-init
expect 'func_init: not called'
expect 'drop: .*'
if grep -qx 'paths: match' "$work/$name.lf"; then
    echo "note: without a drop target, Wine's DoDragDrop delivers WM_DROPFILES to a DragAcceptFiles window"
elif grep -qx 'nothing arrived' "$work/$name.lf"; then
    echo "note: without a drop target, Wine's DoDragDrop delivers nothing to a DragAcceptFiles window"
else
    problems="$problems neither arrived nor nothing;"
fi
verdict

# Bad command lines: one line on stderr, exit status 2, no crash.
for args in "--drop-text" "--drop-text Z:$work/none.txt" "--drop-text Z:$work/sjis.txt --drop-point 3" \
    "--drop-text Z:$work/sjis.txt --drop-point 99999999999,1" "--drop-text Z:$work/sjis.txt --drop-point 1,2,3" \
    "--drop-text Z:$work/sjis.txt --drop-point x,1" "--drop-text Z:$work/sjis.txt --drop-point 40,99999" \
    "--drop-text Z:$work/sjis.txt --bogus" "--drop-text Z:$work/sjis.txt --as latin1" "--drop-files" \
    "--drop-files Z:$work/files/clip.mp4 --file-names sideways" "--drop-files Z:$work/files/none.mp4" \
    "--drop-files Z:$work/files/clip.mp4 Z:$work/files/none.mp4" \
    "--drop-text Z:$work/sjis.txt --drop-files Z:$work/files/clip.mp4" "--drop-point 1,1" "--drop-virtual" \
    "--drop-virtual noequals" "--drop-virtual a=Z:$work/none.txt" "--drop-virtual a=Z:$work/sjis.txt --medium tape" \
    "--drop-image Z:$work/sjis.txt" "--drop-image Z:$work/sjis.txt --image-format gif" \
    "--drop-image Z:$work/rgb.png --image-format dib"; do
    status=0
    # shellcheck disable=SC2086
    "$wine_run" "$filterhost" subdrop $args >"$work/bad.out" 2>"$work/bad.err" || status=$?
    if [ "$status" -ne 2 ] || [ "$(grep -c . "$work/bad.err")" -ne 1 ]; then
        echo "FAIL bad arguments '$args': exit $status"
        cat "$work/bad.err"
        failures=$((failures + 1))
    else
        echo "ok   bad arguments '$args'"
    fi
done

# --help lists the options, exit 0.
drop help --help
expect_status 0
for option in --drop-text --as --drop-files --file-names --drop-virtual --medium --drop-image --image-format \
    --drop-picture --drop-other --ini --drop-point --save-dropped --skip-init --without-exedit; do
    grep -q -- "^  $option" "$work/help.lf" || problems="$problems no $option;"
done
verdict

rm -f "$work/big.txt" "$work/big.u8" "$work/big.sjis" "$work"/*fifty_megabytes.saved
[ "$failures" -eq 0 ]
