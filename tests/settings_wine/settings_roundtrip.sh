#!/bin/sh
# sincscale's settings through filterhost's configuration file, end to end:
# a click on "SSE2 実数" is stored as simd 3 at the window's end; a second run
# without a click reads it (and a stored width, clamped to the host's largest
# frame) back and saves them again; a third, with a stored simd beyond 32
# bits, saves back the number the host read it as, and the file keeps its text.
# What the plug-in saves is taken from filterhost's --show-saves lines: the
# file alone cannot tell a value saved unchanged from one not saved at all.
# Under Wine the real DLL runs in filterhost's window with real controls; the
# configuration is filterhost's file, not the editor's, whose reading of a
# number beyond 32 bits Wine cannot show.
#   settings_roundtrip.sh WINE_RUN FILTERHOST.exe SINCSCALE.auf WORK_DIR
set -eu
wine_run=$1 host=$2 plugin=$3 work=$4
mkdir -p "$work"
ini="$work/settings.ini"
rm -f "$ini"
win_ini="Z:$(printf '%s' "$ini" | tr / '\\')"

status=0
"$wine_run" "$host" "$plugin" --input-size 64x48 --size 64x48 --max-size 1000x800 --path sse2-float --ini "$win_ini" \
    >"$work/first.log" 2>&1 || status=$?
if [ "$status" -eq 3 ]; then
    echo "settings_roundtrip: the SSE2 float path cannot run here; skipped" >&2
    exit 77
fi
if [ "$status" -ne 0 ]; then
    echo "settings_roundtrip: first run failed ($status):" >&2
    cat "$work/first.log" >&2
    exit 1
fi
grep -qx 'simd=3' "$ini" || { echo "settings_roundtrip: simd 3 not stored:" >&2; cat "$ini" >&2; exit 1; }

# Sets KEY to VALUE in the ini file and runs filterhost on it without a click.
rerun() { # name key value
    sed "s/^$2=.*/$2=$3/" "$ini" >"$ini.new" && mv "$ini.new" "$ini"
    "$wine_run" "$host" "$plugin" --input-size 64x48 --size 64x48 --max-size 1000x800 --ini "$win_ini" --show-saves \
        >"$work/$1.log" 2>&1 || {
        echo "settings_roundtrip: $1 run failed:" >&2
        cat "$work/$1.log" >&2
        exit 1
    }
}
# Whether the run NAME saw the plug-in save KEY=VALUE (Wine's output may end lines in CR).
saved() { # name key=value
    tr -d '\r' <"$work/$1.log" | grep -qx "filterhost: the plug-in saves $2" || {
        echo "settings_roundtrip: $1 run: the plug-in did not save $2:" >&2
        cat "$work/$1.log" >&2
        exit 1
    }
}

rerun second width 9999
saved second simd=3
saved second width=1000
grep -qx 'simd=3' "$ini" || { echo "settings_roundtrip: simd not read back:" >&2; cat "$ini" >&2; exit 1; }
grep -qx 'width=1000' "$ini" || { echo "settings_roundtrip: width not clamped to 1000:" >&2; cat "$ini" >&2; exit 1; }
# filterhost reads 99999999999 as the largest int; the plug-in saves that
# back, and filterhost then keeps the text as written.
rerun third simd 99999999999
saved third simd=2147483647
grep -qx 'simd=99999999999' "$ini" || { echo "settings_roundtrip: simd rewritten:" >&2; cat "$ini" >&2; exit 1; }
echo "settings_roundtrip: passed"
