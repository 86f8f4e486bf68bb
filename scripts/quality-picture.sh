#!/bin/sh
# The README's quality picture: one crop of sincscale's 1920x1080 -> 1280x720
# result of the built-in test picture (what `make run` writes), beside the
# same crop of ImageMagick's bilinear (-filter Triangle) and bicubic
# (-filter Catrom) resizes of the same source, each enlarged twice with
# nearest-neighbour pixels so that the differences show. Then prints the
# ringing of each next to a hard edge.
#   scripts/quality-picture.sh OUT.png      (make quality-picture: docs/quality-crop.png)
# Expects the native build in build/ (SINCSCALE_BUILD_DIR names another).
set -eu
if [ $# -ne 1 ]; then
    echo "usage: scripts/quality-picture.sh OUT.png" >&2
    exit 2
fi
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${SINCSCALE_BUILD_DIR:-$repo/build}
case "$1" in /*) out=$1 ;; *) out=$(pwd)/$1 ;; esac
host=$build/bin/filterhost
plugin=$build/bin/sincscale.so
for f in "$host" "$plugin"; do
    [ -f "$f" ] || { echo "quality-picture: $f is missing: build the native preset first" >&2; exit 1; }
done
# The IPA font is one of the project's packages; ImageMagick's default font may be missing.
font=/usr/share/fonts/opentype/ipafont-gothic/ipagp.ttf
[ -f "$font" ] || { echo "quality-picture: $font is missing (package fonts-ipafont-gothic)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
cd "$work"
resize() { # input WxH output: sincscale's plain path, one fresh configuration
    "$host" "$plugin" --input "$1" --size "$2" --path plain --ini settings.ini --output "$3" 2>/dev/null
}

# The source: the built-in picture as filterhost converts it to RGB (same size: no resize).
"$host" "$plugin" --size 1920x1080 --ini settings.ini --output source.png 2>/dev/null
resize source.png 1280x720 lanczos.png
convert source.png -filter Triangle -resize '1280x720!' bilinear.png
convert source.png -filter Catrom -resize '1280x720!' bicubic.png

# Gratings finer than the new pixel spacing (top left: aliasing shows as
# stripes), coarser ones (contrast), and text (sharpness).
for kind in lanczos bilinear bicubic; do
    case $kind in
    lanczos) label="sincscale (Lanczos, a = 3)" ;;
    bilinear) label="bilinear (-filter Triangle)" ;;
    bicubic) label="bicubic (-filter Catrom)" ;;
    esac
    convert "$kind.png" -crop 200x180+90+400 +repage -filter point -resize 200% \
        -background white -font "$font" -pointsize 18 label:"$label" -gravity center -append \
        -bordercolor white -border 4 "panel-$kind.png"
done
mkdir -p "$(dirname "$out")"
# Plain 8-bit RGB without metadata, so that the committed file only changes with the picture.
convert panel-lanczos.png panel-bilinear.png panel-bicubic.png +append \
    -strip -depth 8 -define png:color-type=2 "$out"
echo "quality-picture: wrote $out" >&2

# Ringing: a step from 25% to 75% grey (64 to 191), enlarged 8 times and
# reduced by 2; how far each result goes beyond the step's two levels.
convert -size 32x8 xc:'gray(25%)' -size 32x8 xc:'gray(75%)' +append step.png
resize step.png 512x8 step-up-lanczos.png
resize step.png 32x8 step-down-lanczos.png
convert step.png -filter Catrom -resize '512x8!' step-up-bicubic.png
convert step.png -filter Catrom -resize '32x8!' step-down-bicubic.png
convert step.png -filter Triangle -resize '512x8!' step-up-bilinear.png
convert step.png -filter Triangle -resize '32x8!' step-down-bilinear.png
low=$(convert step.png -colorspace gray -format '%[fx:minima]' info:)
high=$(convert step.png -colorspace gray -format '%[fx:maxima]' info:)
overshoot() { # the largest excursion beyond the step's two levels, in percent of the step
    convert "$1" -colorspace gray -format "%[fx:max(max(0,$low-minima),max(0,maxima-$high))/($high-$low)*100]" info:
}
printf 'ringing at a 25%%-75%% grey step, beyond the step, %% of its height:\n'
printf '  %-10s %12s %12s\n' "" "enlarged 8x" "reduced 2x"
for kind in lanczos bicubic bilinear; do
    printf '  %-10s %11.1f%% %11.1f%%\n' "$kind" "$(overshoot "step-up-$kind.png")" "$(overshoot "step-down-$kind.png")"
done
