#!/bin/sh
# sincscale's settings through filterhost's configuration file, end to end:
# a click on "SSE2 実数" is stored as simd 3 at the window's end; a second run
# without a click reads it (and a stored width, clamped to the host's largest
# frame) back and stores them again.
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

sed 's/^width=.*/width=9999/' "$ini" >"$ini.new" && mv "$ini.new" "$ini"
"$wine_run" "$host" "$plugin" --input-size 64x48 --size 64x48 --max-size 1000x800 --ini "$win_ini" >"$work/second.log" 2>&1 || {
    echo "settings_roundtrip: second run failed:" >&2
    cat "$work/second.log" >&2
    exit 1
}
# Without a click, simd 3 is stored again only when it was read back.
grep -qx 'simd=3' "$ini" || { echo "settings_roundtrip: simd not read back:" >&2; cat "$ini" >&2; exit 1; }
grep -qx 'width=1000' "$ini" || { echo "settings_roundtrip: width not clamped to 1000:" >&2; cat "$ini" >&2; exit 1; }
echo "settings_roundtrip: passed"
