#!/usr/bin/env python3
"""Reruns, without ctest's per-test time limit, the tests that timed out.

ctest's --timeout only sets the default for tests without a TIMEOUT property,
and every Wine test has one; under full-system emulation Wine starts some ten
times slower, so a test that timed out is run again here with the same
command, working directory and environment as ctest gives it, under a limit
of LIMIT seconds.
  rerun_timeouts.py BUILD_DIR CTEST_LOG LIMIT
"""
import json
import os
import re
import subprocess
import sys
import time

build, ctest_log, limit = sys.argv[1], sys.argv[2], int(sys.argv[3])
timed_out = re.findall(r"Test +#\d+: (\S+) \.+\*+Timeout", open(ctest_log).read())
if not timed_out:
    print("no test timed out")
    sys.exit(0)
tests = json.loads(subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"],
                                  capture_output=True, check=True).stdout)["tests"]
status = 0
for test in tests:
    if test["name"] not in timed_out:
        continue
    props = {p["name"]: p["value"] for p in test.get("properties", [])}
    env = dict(os.environ)
    for item in props.get("ENVIRONMENT", []):
        key, _, value = item.partition("=")
        env[key] = value
    skip = props.get("SKIP_RETURN_CODE")
    start = time.time()
    try:
        run = subprocess.run(test["command"], cwd=props.get("WORKING_DIRECTORY", build), env=env,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             timeout=limit)
        code, out = run.returncode, run.stdout
    except subprocess.TimeoutExpired as e:
        code, out = "timeout", e.stdout or b""
    verdict = "passed" if code == 0 else "skipped" if code == skip else "FAILED (%s)" % code
    print("==== %s (ctest limit %s s; rerun limit %d s): %s after %.0f s" % (
        test["name"], props.get("TIMEOUT"), limit, verdict, time.time() - start))
    sys.stdout.write(out.decode("utf-8", "replace"))
    sys.stdout.flush()
    if verdict.startswith("FAILED"):
        status = 1
sys.exit(status)
