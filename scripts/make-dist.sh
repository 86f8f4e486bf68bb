#!/bin/sh
# Packs each plug-in as the editor's plug-ins are handed out: one zip per
# plug-in holding the .auf and a readme.txt in Shift-JIS with CRLF line ends.
#   make-dist.sh [DIST_DIR]      (default: dist/, where the windows build copies the .auf files)
# Writes DIST_DIR/sincscale-<version>.zip and DIST_DIR/subdrop-<version>.zip.
set -eu
cd "$(dirname "$0")/.."
dist=${1:-dist}

die() {
    echo "make-dist: $*" >&2
    exit 1
}

# Versions from where the builds take them: the project's version (first three
# parts) and subdrop's version resource.
sincscale_version=$(sed -n 's/^project(sincscale VERSION \([0-9]*\.[0-9]*\.[0-9]*\).*/\1/p' CMakeLists.txt)
subdrop_version=$(sed -n 's/.*VALUE "FileVersion", "\([0-9.]*\)".*/\1/p' text_drop/subdrop.rc)
[ -n "$sincscale_version" ] || die "no project version in CMakeLists.txt"
[ -n "$subdrop_version" ] || die "no FileVersion in text_drop/subdrop.rc"
# 0.1.0.0 -> 0.1.0: the release names carry three parts.
subdrop_version=$(echo "$subdrop_version" | cut -d. -f1-3)

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT INT TERM

pack() {  # name version readme
    name=$1 version=$2 readme=$3
    [ -f "$dist/$name.auf" ] || die "$dist/$name.auf is missing (build the windows preset first)"
    [ -f "$readme" ] || die "$readme is missing"
    dir="$stage/$name"
    mkdir -p "$dir"
    cp "$dist/$name.auf" "$dir/$name.auf"
    # Shift-JIS first (iconv refuses what code page 932 cannot hold), then CRLF.
    iconv -f UTF-8 -t CP932 "$readme" >"$dir/readme.sjis" || die "$readme does not fit in Shift-JIS"
    sed 's/\r*$/\r/' "$dir/readme.sjis" >"$dir/readme.txt"
    rm "$dir/readme.sjis"
    zip_path="$dist/$name-$version.zip"
    # -X: no extra Unix attributes; -D: no directory entries; the .auf first.
    (cd "$dir" && zip -q -X -D "$stage/$name.zip" "$name.auf" readme.txt) || die "zip failed for $name"
    mv -f "$stage/$name.zip" "$zip_path"
    echo "$zip_path"
}

pack sincscale "$sincscale_version" packaging/sincscale-readme.txt
pack subdrop "$subdrop_version" packaging/subdrop-readme.txt
