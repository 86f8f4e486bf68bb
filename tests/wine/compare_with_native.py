#!/usr/bin/env python3
"""Runs the same frames through the native build (filterhost + sincscale.so)
and the Windows build under Wine (filterhost.exe + sincscale.auf) and
compares the output frames byte for byte, for every path, thread count and
size pair of the table below.

  compare_with_native.py --native-dir BUILD --windows-host filterhost.exe
                         --windows-plugin sincscale.auf --wine-run wine-run.sh
                         --work-dir DIR [--cases all|focused]

Exits 77 (skipped) when the native build is missing.
"""
import argparse
import concurrent.futures
import os
import random
import subprocess
import sys
import time

SKIP = 77
PATH_UNAVAILABLE = 3  # filterhost's status when the processor or OS cannot run the path

# (source w, h) -> (target w, h): enlarging, reducing, one axis only, tiny
# (1 to 7 pixels) and odd sizes, unchanged. The third column marks the
# focused list (--cases focused, for runs where every Wine start is slow):
# the cases where the 32-bit build's own code may part from the native one,
# i.e. enlarging and reducing tables (built on the x87 unit there), both
# axes at once, taps clamped at both edges, and odd widths that leave every
# SIMD path a remainder to handle with half the vector registers.
SIZE_PAIRS = [
    ((37, 23), (91, 61), True),     # enlarge both
    ((160, 90), (47, 31), True),    # reduce both, many taps
    ((64, 48), (101, 48), False),   # width only
    ((64, 48), (64, 17), False),    # height only
    ((33, 17), (19, 29), True),     # reduce one, enlarge the other
    ((1, 1), (7, 5), True),         # from a single pixel
    ((7, 3), (1, 2), True),         # down to a single column
    ((5, 7), (3, 1), False),        # down to a single row
    ((2, 6), (6, 2), False),
    ((101, 77), (55, 131), False),
    ((40, 30), (40, 30), False),    # nothing to do
]
THREADS = [0, 1, 3]
# The focused list runs each path once per size pair, with no worker threads
# and with three in turn, so that every path meets both: workers run through
# the host's stack thunk and start at another x87 precision than the main
# thread.
FOCUSED_THREADS = [0, 3]


def runnable_paths(native_host):
    """The paths of `filterhost --list-paths` that this processor runs."""
    out = subprocess.run([native_host, "--list-paths"], stdin=subprocess.DEVNULL, capture_output=True,
                         check=True).stdout.decode("utf-8", "replace")
    return [f[0] for f in (line.split("\t") for line in out.splitlines() if line) if f[-1] == "yes"]


def windows_path(path):
    # Wine maps the Unix root to drive Z:.
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def write_input(path, w, h, seed):
    # Values within +-16384, the range in which every path is exact.
    rng = random.Random(seed)
    data = bytearray()
    for _ in range(w * h * 3):
        data += rng.randint(-4096, 12287).to_bytes(2, "little", signed=True)
    with open(path, "wb") as f:
        f.write(data)


def run(cmd, log):
    # Wine's stderr goes to a file: its wineserver may hold a pipe open.
    with open(log, "wb") as err:
        return subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=err, stderr=err, timeout=300).returncode


def first_line(path):
    try:
        with open(path, "rb") as f:
            lines = [l for l in f.read().decode("utf-8", "replace").splitlines() if l.strip()]
        return lines[0] if lines else "(no message)"
    except OSError:
        return "(no log)"


def describe_difference(a, b, w):
    if len(a) != len(b):
        return "sizes differ: native %d bytes, windows %d bytes" % (len(a), len(b))
    for i in range(0, len(a), 2):
        if a[i:i + 2] != b[i:i + 2]:
            value = i // 2
            pixel, comp = divmod(value, 3)
            va = int.from_bytes(a[i:i + 2], "little", signed=True)
            vb = int.from_bytes(b[i:i + 2], "little", signed=True)
            return "first difference at x=%d y=%d %s: native %d, windows %d" % (
                pixel % w, pixel // w, ("y", "cb", "cr")[comp], va, vb)
    return None


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--native-dir", required=True)
    ap.add_argument("--windows-host", required=True)
    ap.add_argument("--windows-plugin", required=True)
    ap.add_argument("--wine-run", required=True)
    ap.add_argument("--work-dir", required=True)
    ap.add_argument("--jobs", type=int, default=min(4, os.cpu_count() or 1))
    ap.add_argument("--cases", choices=("all", "focused"), default="all")
    args = ap.parse_args()

    native_host = os.path.join(args.native_dir, "bin", "filterhost")
    native_plugin = os.path.join(args.native_dir, "bin", "sincscale.so")
    for f in (native_host, native_plugin):
        if not os.path.exists(f):
            print("compare_with_native: SKIPPED: native build missing (%s); build the native preset first" % f)
            return SKIP
    for f in (args.windows_host, args.windows_plugin):
        if not os.path.exists(f):
            print("compare_with_native: %s: no such file" % f, file=sys.stderr)
            return 1

    os.makedirs(args.work_dir, exist_ok=True)
    paths = runnable_paths(native_host)

    focused = args.cases == "focused"
    runs = []
    focused_pairs = 0
    for n, ((sw, sh), (dw, dh), in_focus) in enumerate(SIZE_PAIRS):
        if focused and not in_focus:
            continue
        source = os.path.join(args.work_dir, "in-%dx%d.yc" % (sw, sh))
        if not os.path.exists(source):
            write_input(source, sw, sh, seed=1000 + n)
        for i, path in enumerate(paths):
            turn = FOCUSED_THREADS[(focused_pairs + i) % len(FOCUSED_THREADS)]
            for threads in [turn] if focused else THREADS:
                name = "%dx%d-%dx%d-%s-t%d" % (sw, sh, dw, dh, path, threads)
                runs.append((name, source, (sw, sh), (dw, dh), path, threads, []))
        focused_pairs += 1
    # Several frames of one size: later frames reuse the tables, and the MMX
    # state left by one frame meets the next. (A size change after MMX frames
    # is fpu_state_test's case: filterhost keeps one size per run.)
    (sw, sh), (dw, dh), _ = SIZE_PAIRS[0]
    for path in paths:
        runs.append(("%dx%d-%dx%d-%s-t3-frames3" % (sw, sh, dw, dh, path),
                     os.path.join(args.work_dir, "in-%dx%d.yc" % (sw, sh)), (sw, sh), (dw, dh), path, 3,
                     ["--frames", "3"]))

    def commands(run_case, side):
        name, source, (sw, sh), (dw, dh), path, threads, extra = run_case
        out = os.path.join(args.work_dir, "%s.%s.yc" % (name, side))
        # Each run keeps its settings apart: parallel runs must not share an ini file.
        ini = os.path.join(args.work_dir, "%s.%s.ini" % (name, side))
        options = ["--input-size", "%dx%d" % (sw, sh), "--size", "%dx%d" % (dw, dh),
                   "--path", path, "--threads", str(threads)] + extra
        if side == "native":
            cmd = [native_host, native_plugin, "--input", source, "--output", out, "--ini", ini] + options
        else:
            cmd = [args.wine_run, args.windows_host, windows_path(args.windows_plugin),
                   "--input", windows_path(source), "--output", windows_path(out),
                   "--ini", windows_path(ini)] + options
        return cmd, out, os.path.join(args.work_dir, "%s.%s.log" % (name, side))

    retried = []

    def execute(run_case, side):
        cmd, out, log = commands(run_case, side)
        for attempt in (1, 2):
            if os.path.exists(out):
                os.remove(out)
            status = run(cmd, log)
            # Seldom, on a loaded machine, a Wine start ends with status 1
            # before the program has printed anything (once in some thousands
            # of starts). filterhost says why whenever it fails, so only that
            # silent status is taken as Wine's and tried once more.
            silent = status == 1 and os.path.getsize(log) == 0
            if side == "native" or not silent or attempt == 2:
                return status, out, log
            retried.append(run_case[0])

    start = time.monotonic()
    failures = []
    unavailable = set()
    # The first Wine run makes the prefix; the others then find it ready.
    execute(runs[0], "windows")
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        jobs = {(r[0], side): pool.submit(execute, r, side) for r in runs for side in ("native", "windows")}
        for r in runs:
            name, (dw, _) = r[0], r[3]
            results = {}
            for side in ("native", "windows"):
                status, out, log = jobs[(name, side)].result()
                # The paths come from the native build's list of what this
                # processor runs: the Windows build refusing one of them (a
                # button its processor test keeps disabled) is a fault.
                if status == PATH_UNAVAILABLE and side == "native":
                    unavailable.add(r[4])
                    break
                if status == PATH_UNAVAILABLE:
                    failures.append("%s: the Windows build cannot run path %s, which this processor runs"
                                    % (name, r[4]))
                    break
                if status != 0:
                    failures.append("%s: %s run failed (exit %d): %s" % (name, side, status, first_line(log)))
                    break
                with open(out, "rb") as f:
                    results[side] = f.read()
            else:
                expected_bytes = r[3][0] * r[3][1] * 6
                if len(results["native"]) != expected_bytes:
                    failures.append("%s: native output has %d bytes, expected %d"
                                    % (name, len(results["native"]), expected_bytes))
                    continue
                diff = describe_difference(results["native"], results["windows"], dw)
                if diff:
                    failures.append("%s: %s" % (name, diff))
    for f in failures:
        print("compare_with_native: " + f, file=sys.stderr)
    for name in retried:
        print("compare_with_native: %s: the Wine run ended with status 1 before printing anything; run again" % name)
    for u in sorted(unavailable):
        print("compare_with_native: not compared: path %s cannot run on this machine" % u)
    print("compare_with_native: %d cases, %d paths, %d mismatches or failures, %.1f s"
          % (len(runs), len(paths), len(failures), time.monotonic() - start))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
