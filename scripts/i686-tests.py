#!/usr/bin/env python3
"""Runs the Wine tests of the 32-bit Windows build (build-win/) whose meaning
is 32-bit code, on focused case lists: make test-i686.

  i686-tests.py TESTS_JSON --logs DIR [--wine-root DIR] [--limit SECONDS]

TESTS_JSON is `ctest --test-dir build-win --show-only=json-v1`: each test
runs with the command, working directory and environment ctest has for it,
but under one time limit of its own, since in an emulated machine every Wine
start is many times slower than ctest's limits allow for. Each test's output
goes to DIR/NAME.log. Exit 0 when every test passed; a skip is a failure
here, since these tests are the reason to run this at all.
"""
import argparse
import concurrent.futures
import json
import os
import subprocess
import sys
import time

# Name in build-win's ctest, arguments added to its command, what 32-bit code
# alone shows in it (the 64-bit build runs the rest of every Wine test).
TESTS = [
    ("filterhost_thunk", [],
     "a 32-bit host calls plug-ins with the stack aligned to 4 bytes only"),
    ("subdrop_drop_end_to_end", ["one"],
     "a whole drop through subdrop.auf's stdcall COM and window procedures"),
    ("sincscale_fpu_state", [],
     "the table builders run on the x87 unit, whose state and precision the paths must keep"),
    ("sincscale_wine_vs_native", ["--cases", "focused"],
     "32-bit code generation and x87-built tables against the native frames, every path"),
    ("settings_roundtrip_filterhost", [],
     "the settings window and the configuration file through the 32-bit DLL"),
    ("settings_wine", [],
     "the settings window's controls, subclass procedures and focus in 32-bit code"),
]
# The first of them run one at a time: the thunk test makes a shared prefix
# (--wine-root), and the drop's drag aims at a window that no window of a
# test beside it may cover. The others then run side by side.
ALONE = 2

# Wine's own notepad (Debian's 32-bit Wine), and the wrapper that runs it in
# the tests' prefix.
KEEPER = "/usr/lib/i386-linux-gnu/wine/i386-windows/notepad.exe"
WINE_RUN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "wine", "wine-run.sh")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("tests_json")
    ap.add_argument("--logs", required=True)
    ap.add_argument("--wine-root", help="Wine prefix root for every test (default: the test's own)")
    ap.add_argument("--limit", type=int, default=1800, help="seconds per test")
    args = ap.parse_args()
    with open(args.tests_json) as f:
        known = {t["name"]: t for t in json.load(f)["tests"]}
    os.makedirs(args.logs, exist_ok=True)

    def environment(props):
        env = dict(os.environ)
        for item in props.get("ENVIRONMENT", []):
            key, _, value = item.partition("=")
            env[key] = value
        if args.wine_root:
            env["SINCSCALE_WINE_ROOT"] = args.wine_root
        return env

    def run(name, extra):
        test = known.get(name)
        if test is None:
            return "FAILED (not in the build: %s)" % args.tests_json, 0.0
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        env = environment(props)
        command = test["command"] + extra
        # The build names the Python that cmake found on the host, which the
        # emulated machine may not have.
        if not os.path.exists(command[0]) and os.path.basename(command[0]).startswith("python"):
            command[0] = sys.executable
        start = time.monotonic()
        with open(os.path.join(args.logs, name + ".log"), "wb") as log:
            try:
                code = subprocess.run(command, cwd=props.get("WORKING_DIRECTORY", os.path.dirname(args.tests_json)),
                                      env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                      timeout=args.limit).returncode
            except subprocess.TimeoutExpired:
                code = "timeout after %d s" % args.limit
        if code == 0:
            verdict = "passed"
        elif code == props.get("SKIP_RETURN_CODE", 77):
            verdict = "FAILED (skipped)"
        else:
            verdict = "FAILED (%s)" % code
        return verdict, time.monotonic() - start

    def report(name, why, result):
        verdict, seconds = result
        print("%-30s %-22s %5.0f s  %s" % (name, verdict, seconds, why), flush=True)
        if verdict != "passed":
            try:
                with open(os.path.join(args.logs, name + ".log"), "rb") as f:
                    tail = f.read().decode("utf-8", "replace").splitlines()[-30:]
                sys.stdout.write("".join("    %s\n" % line for line in tail))
            except OSError:
                pass
        return verdict == "passed"

    passed = [report(name, why, run(name, extra)) for name, extra, why in TESTS[:ALONE]]
    # Under emulation, Wine's desktop process stopped whenever no program had
    # run for a moment, and starting it again while the tests started theirs
    # failed their windows ("cannot create the filter window"). In a shared
    # prefix, a program that stays (Wine's notepad, unseen under the null
    # display driver) keeps the server, its services and the desktop up.
    keeper = None
    name = TESTS[0][0]
    if args.wine_root and os.path.exists(KEEPER) and name in known:
        props = {p["name"]: p["value"] for p in known[name].get("properties", [])}
        with open(os.path.join(args.logs, "keeper.log"), "wb") as log:
            keeper = subprocess.Popen([WINE_RUN, KEEPER], env=environment(props), stdin=subprocess.DEVNULL,
                                      stdout=log, stderr=subprocess.STDOUT)
    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=len(TESTS)) as pool:
            jobs = [(name, why, pool.submit(run, name, extra)) for name, extra, why in TESTS[ALONE:]]
            passed += [report(name, why, job.result()) for name, why, job in jobs]
    finally:
        if keeper:
            keeper.terminate()
            keeper.wait()
    print("i686-tests: %d of %d passed" % (sum(passed), len(passed)))
    return 0 if all(passed) else 1


if __name__ == "__main__":
    sys.exit(main())
