#!/bin/sh
# The guest's session for make test-i686 (run by guest/run-session):
# facts about the guest, then scripts/i686-tests.py on the build trees the
# host made. The Wine prefix lives on the guest's own disk, which keeps it
# from one run to the next and spares the 9p share its thousands of files.
#   session-i686.sh REPO CONTROL
set -u
repo=$1 control=$2
echo "guest: $(uname -r), $(nproc) cpus, $(grep -m1 'model name' /proc/cpuinfo)"
echo "cpu flags: $(grep -m1 '^flags' /proc/cpuinfo | grep -oE '\b(mmx|sse|sse2|ssse3|sse4_1|sse4_2|avx|avx2|fma|smap)\b' | tr '\n' ' ')"
echo "native-i386.sh: $(sh "$repo/tests/wine/native-i386.sh"; echo "exit $?")"
echo "wine: $(/usr/lib/wine/wine --version)"
echo "start: $(date -u +%T)"
python3 "$repo/scripts/i686-tests.py" "$control/tests.json" --logs "$control" \
    --wine-root /var/cache/sincscale-wine
status=$?
echo "end: $(date -u +%T)"
exit $status
