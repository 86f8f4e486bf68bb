#!/bin/sh
# Whole drops under Wine: filterhost loads subdrop.auf beside it, drags each
# text onto its exedit window through real OLE, and reports what the window
# received; this checks the report.
#   drop_end_to_end.sh WINE_RUN FILTERHOST_EXE WORK_DIR
set -eu
wine_run=$1 filterhost=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
failures=0

# Test texts, made here (the big one must not live in the repository).
printf '\202\261\202\361\202\311\202\277\202\315\r\n' >"$work/sjis.txt"              # こんにちは in Shift-JIS
printf '\343\201\223\343\202\223\343\201\253\343\201\241\343\201\257\n' >"$work/utf8.txt"  # the same in UTF-8
printf '[exedit]\r\nwidth=1280\r\nheight=720\r\n[0]\r\nstart=1\r\n' >"$work/object.txt"
printf '[vo.0]\r\n_name=Text\r\n' >"$work/alias.txt"
printf '\n[exedit]\r\n' >"$work/late_header.txt"
: >"$work/empty.txt"
# 50 MB of lines.
yes 'A line of dropped text, 0123456789 abcdefghijklmnopqrstuvwxyz.' | head -c 52428800 >"$work/big.txt"

# run NAME TEXT_FILE KIND X,Y [extra args]: one drop and the checks of its report.
run() {
    name=$1 file=$2 kind=$3 point=$4
    shift 4
    out="$work/$name.out"
    status=0
    "$wine_run" "$filterhost" subdrop --drop-text "Z:$work/$file" "$@" >"$out" 2>"$work/$name.err" || status=$?
    tr -d '\r' <"$out" >"$out.lf"
    problems=""
    [ "$status" -eq 0 ] || problems="$problems exit=$status;"
    expect() {
        grep -qxE "$1" "$out.lf" || problems="$problems missing '$1';"
    }
    expect 'func_init: 1'
    expect 'drop: DRAGDROP_S_DROP, effect 0'
    expect "kind: $kind"
    expect 'files in block: 1'
    expect "point: $point"
    expect 'block: path \+ 22 bytes, list ends in two NULs: yes'
    expect 'bytes: match .*'
    # Windows names the directory with four uppercase hex digits, Wine with
    # lowercase ones and no padding.
    expect 'temp dir: .*\\sub[0-9A-Fa-f]{1,4}\.(tmp|TMP)'
    expect 'temp dir after exit: removed'
    case $kind in
    "plain text") ext=txt ;;
    alias) ext=exa ;;
    *) ext=exo ;;
    esac
    expect "file: .*\\\\sub[0-9A-Fa-f]{1,4}\.(tmp|TMP)\\\\subdrop\.$ext"
    if [ -n "$problems" ]; then
        echo "FAIL $name:$problems"
        sed 's/^/    /' "$out.lf"
        sed 's/^/    stderr: /' "$work/$name.err" | head -5
        failures=$((failures + 1))
    else
        echo "ok   $name"
    fi
}

run shift_jis sjis.txt "plain text" 40,30
# Wine's MLang cannot detect encodings, so UTF-8 is written as dropped; on
# Windows it would be converted and the bytes would differ.
run utf8_unconverted utf8.txt "plain text" 40,30
run object object.txt "object file" 5,7 --drop-point 5,7
run alias alias.txt alias 600,400 --drop-point 600,400
run header_after_newline late_header.txt "plain text" 40,30
run empty empty.txt "plain text" 0,0 --drop-point 0,0
run fifty_megabytes big.txt "plain text" 40,30

# Bad command lines: one line on stderr, non-zero exit, no crash.
for args in "--drop-text" "--drop-text Z:$work/none.txt" "--drop-text Z:$work/sjis.txt --drop-point 3"; do
    status=0
    # shellcheck disable=SC2086
    "$wine_run" "$filterhost" subdrop $args >"$work/bad.out" 2>"$work/bad.err" || status=$?
    if [ "$status" -eq 0 ] || [ "$(grep -c . "$work/bad.err")" -ne 1 ]; then
        echo "FAIL bad arguments '$args': exit $status"
        cat "$work/bad.err"
        failures=$((failures + 1))
    else
        echo "ok   bad arguments '$args'"
    fi
done

rm -f "$work/big.txt"
[ "$failures" -eq 0 ]
