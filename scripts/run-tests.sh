#!/bin/sh
# Builds every target and runs every test: native, native under
# AddressSanitizer + UndefinedBehaviorSanitizer, native under
# ThreadSanitizer, and the Windows build under Wine.
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc)

for preset in native native-asan native-tsan windows; do
    echo "== build $preset" >&2
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
done

status=0
for dir in build build-asan build-tsan build-win; do
    echo "== test $dir" >&2
    ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600 || status=1
done
# Leave no wineserver behind.
if [ -d build-win/wine ]; then
    for prefix in build-win/wine/prefix-*; do
        [ -d "$prefix" ] && WINEPREFIX=$(pwd)/$prefix wineserver -k 2>/dev/null || true
    done
fi
exit $status
