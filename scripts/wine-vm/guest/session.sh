#!/bin/sh
# One guest session: facts about the guest, an optional experiment
# (vm-logs/experiment.sh), then the Windows build's ctest with the arguments
# in vm-logs/ctest-args (none: all tests; "skip": no ctest).
set -u
repo=/work/vm/repo
logs=$repo/vm-logs
echo "guest: $(uname -r), $(nproc) cpus, $(grep -m1 'model name' /proc/cpuinfo)"
echo "cpu flags: $(grep -m1 '^flags' /proc/cpuinfo | grep -oE '\b(mmx|sse|sse2|ssse3|sse4_1|sse4_2|avx|avx2|fma|smap)\b' | tr '\n' ' ')"
echo "9p mount: $(grep " /work/vm/repo " /proc/mounts)"
echo "start: $(date -u)"
ip link set lo up 2>/dev/null
echo "native-i386.sh: $(sh $repo/tests/wine/native-i386.sh; echo "exit $?")"
/usr/lib/wine/wine --version
unset SINCSCALE_WINE_UNDER_EMULATION
if [ -f "$logs/experiment.sh" ]; then
    echo "experiment: start $(date -u)"
    (cd "$repo" && sh "$logs/experiment.sh") >"$logs/experiment.log" 2>&1
    echo "experiment: exit $? $(date -u)"
fi
args=""
[ -f "$logs/ctest-args" ] && args=$(cat "$logs/ctest-args")
if [ "$args" != skip ]; then
    echo "ctest args: $args"
    # shellcheck disable=SC2086
    ctest --test-dir "$repo/build-win" --output-on-failure $args >"$logs/ctest.log" 2>&1
    echo "ctest exit: $?"
    cp "$repo/build-win/Testing/Temporary/LastTest.log" "$logs/LastTest.log" 2>/dev/null
    # The tests that ran out of time, once more without ctest's limit.
    python3 "$logs/rerun_timeouts.py" "$repo/build-win" "$logs/ctest.log" "${RERUN_LIMIT:-2400}" \
        >"$logs/rerun.log" 2>&1
    echo "rerun of timed-out tests: exit $?"
fi
echo "end: $(date -u)"
