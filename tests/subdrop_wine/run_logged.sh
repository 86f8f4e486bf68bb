#!/bin/sh
# Runs a command with its output going to a file, then shows the file. Wine's
# helper processes (explorer, rpcss) inherit the output of the program that
# starts them and live on with the wineserver: on a pipe they would keep ctest
# waiting for a minute after the test has ended.
#   run_logged.sh COMMAND [ARGS...]
log=$(mktemp)
status=0
"$@" >"$log" 2>&1 </dev/null || status=$?
cat "$log"
rm -f "$log"
exit $status
