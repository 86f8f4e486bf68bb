#!/bin/sh
# Builds every target and runs every test: native, the path tests of the
# native build limited to the 32-bit register file, native under
# AddressSanitizer + UndefinedBehaviorSanitizer, native under
# ThreadSanitizer, the 64-bit Windows test build under 64-bit Wine (every
# machine), and the 32-bit Windows build under Wine where the kernel runs
# 32-bit programs.
set -eu
cd "$(dirname "$0")/.."
# JOBS (make test JOBS=3) caps the parallel builds and tests on a shared machine.
jobs=${JOBS:-$(nproc)}

for preset in native native-regs32 native-asan native-tsan windows windows64; do
    echo "== build $preset" >&2
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
done

status=0
# The native build limited to the 32-bit register file compiles the kernels'
# 32-bit variants: their one native check, bit for bit against the models.
echo "== test build-regs32 (the paths)" >&2
build-regs32/bin/paths_test --gtest_brief=1 || status=1
for dir in build build-asan build-tsan build-win64 build-win; do
    echo "== test $dir" >&2
    if [ "$dir" = build-win ] && ! reason=$(sh tests/wine/native-i386.sh); then
        # The tests that the 64-bit build also has ran there; only the checks
        # of the DLL files need no Wine. Say loudly what is left out, so that
        # a green run here is not read as a 32-bit pass.
        ctest --test-dir build-win64 -N | sed -n 's/^ *Test *#[0-9]*: //p' | sort >build-win/.tests-64
        ctest --test-dir "$dir" -N | sed -n 's/^ *Test *#[0-9]*: //p' | sort |
            comm -23 - build-win/.tests-64 | grep -v '_dll_checks$' >build-win/.tests-32-only || true
        echo "== 32-BIT WINE TESTS NOT RUN: $reason." >&2
        echo "== Their 64-bit counterparts ran in build-win64; these only 32-bit code shows:" >&2
        sed 's/^/==   /' build-win/.tests-32-only >&2
        echo "== make test-i686 runs them (in an emulated machine here; scripts/wine-vm/README.md)." >&2
        ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600 -R '_dll_checks$' || status=1
        continue
    fi
    ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600 || status=1
done
# Leave no wineserver behind (every Wine test has a prefix of its own).
for ready in $(find build-win/wine build-win64/wine -name .sincscale-ready 2>/dev/null); do
    WINEPREFIX=$(pwd)/$(dirname "$ready") wineserver -k 2>/dev/null || true
done
exit $status
