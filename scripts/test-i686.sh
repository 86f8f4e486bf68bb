#!/bin/sh
# make test-i686: the Wine tests that only the 32-bit Windows build can fail
# (scripts/i686-tests.py names them and why), on focused case lists. Where
# the kernel runs 32-bit programs they run here; elsewhere in the emulated
# machine of scripts/wine-vm, whose guest is built first when missing (as
# root: debootstrap and a chroot). Output and logs: build-win/test-i686/.
set -eu
cd "$(dirname "$0")/.."
repo=$(pwd)
jobs=${JOBS:-$(nproc)}
work=$repo/build-win/test-i686
rm -rf "$work"
mkdir -p "$work"
start=$(date +%s)
say() { echo "== test-i686: $* ($(($(date +%s) - start)) s)" >&2; }

guest_build=""
if reason=$(sh tests/wine/native-i386.sh); then
    say "this machine runs 32-bit programs: the tests run here"
else
    say "$reason: the tests run in an emulated machine"
    ./scripts/install-deps.sh vm
    . scripts/wine-vm/vm-dir.sh
    mkdir -p "$VM_DIR"
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    # The guest is built (or found ready) while the builds below run.
    $SUDO env SINCSCALE_VM_DIR="$VM_DIR" sh scripts/wine-vm/build-guest.sh >"$work/build-guest.log" 2>&1 &
    guest_build=$!
fi

# Only what these tests run: the native filterhost and plug-in they are
# compared with, and the Windows programs.
cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs" --target filterhost sincscale
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs" --target filterhost sincscale subdrop filterhost_thunk_test fpu_state_test settings_wine_test
ctest --test-dir build-win --show-only=json-v1 >"$work/tests.json"
say "built"

if [ -z "$guest_build" ]; then
    python3 scripts/i686-tests.py "$work/tests.json" --logs "$work" && status=0 || status=$?
else
    if ! wait "$guest_build"; then
        cat "$work/build-guest.log" >&2
        say "FAILED: the guest could not be built"
        exit 1
    fi
    say "guest ready in $VM_DIR"
    cp scripts/wine-vm/session-i686.sh "$work/session.sh"
    sh scripts/wine-vm/boot.sh "$repo" "$work" && status=0 || status=$?
    cat "$work/guest-run.log" 2>/dev/null || true
fi
if [ "$status" -eq 0 ]; then say "passed"; else say "FAILED (logs in $work)"; fi
exit "$status"
