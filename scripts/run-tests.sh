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
    if [ "$dir" = build-win ] && ! reason=$(sh tests/wine/native-i386.sh); then
        # Only the checks of the DLL files need no Wine. Say loudly what is
        # left out, so that a green run here is not read as a Wine pass.
        echo "== WINE TESTS NOT RUN: $reason." >&2
        echo "== They need a kernel that runs 32-bit x86 programs. Not run:" >&2
        ctest --test-dir "$dir" -N -E '_dll_checks$' | sed -n 's/^ *Test *#[0-9]*: /==   /p' >&2
        echo "== (scripts/wine-vm/README.md runs them in an emulated machine.)" >&2
        ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600 -R '_dll_checks$' || status=1
        continue
    fi
    ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600 || status=1
done
# Leave no wineserver behind.
if [ -d build-win/wine ]; then
    for prefix in build-win/wine/prefix-*; do
        [ -d "$prefix" ] && WINEPREFIX=$(pwd)/$prefix wineserver -k 2>/dev/null || true
    done
fi
exit $status
