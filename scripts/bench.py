#!/usr/bin/env python3
"""The product's speed: every processing path through filterhost, the native
build (build/bin/filterhost with sincscale.so) and the Windows build under
Wine (dist/filterhost.exe with dist/sincscale.auf), at one thread and at all
threads, beside zimg's Lanczos resizer at one thread and at all threads (in
strips, from build/bin/resample_bench), in one run, with the ratios.

    scripts/bench.py [--baseline DIR] [--frames N] [--runs N] [--no-wine]

--baseline DIR: another checkout with both builds made (for instance a
worktree of an older commit); its figures are printed beside these.

Every figure is ms per frame: the median of N frames of one filterhost run,
the lowest of several runs (taken in turn, so that a passing load on the
machine spreads over all of them). The time is that of func_proc alone, as
the host sees it: the dispatch to its worker threads included.
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
PATHS = ["plain", "mmx-int", "sse2-int", "sse-float", "sse2-float", "avx2-int"]
CASES = [((1920, 1080), (1280, 720)), ((1280, 720), (1920, 1080))]
PATH_UNAVAILABLE = 3  # filterhost's exit status for a path this processor lacks


def size_text(size):
    return "%dx%d" % size


def windows_path(path):
    """A Unix path as Windows programs under Wine see it (drive Z: is /)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wine_unavailable():
    """Why Wine cannot time the DLL on this machine, or None when it can: its
    loader is a 32-bit program, and a kernel without 32-bit support cannot
    start it, while an emulator behind binfmt_misc would time itself."""
    probe = subprocess.run(["sh", os.path.join(ROOT, "tests/wine/native-i386.sh")],
                           stdout=subprocess.PIPE, text=True)
    return None if probe.returncode == 0 else probe.stdout.strip()


class Build:
    """One build of filterhost and the plug-in: native, or Windows under Wine."""

    def __init__(self, checkout, wine):
        self.checkout = checkout
        self.wine = wine
        if wine:
            exe, plugin = os.path.join(checkout, "dist/filterhost.exe"), os.path.join(checkout, "dist/sincscale.auf")
            self.command = [os.path.join(ROOT, "tests/wine/wine-run.sh"), exe, windows_path(plugin)]
            self.files = [exe, plugin]
        else:
            self.command = [os.path.join(checkout, "build/bin/filterhost"),
                            os.path.join(checkout, "build/bin/sincscale.so")]
            self.files = self.command

    def path_for_host(self, path):
        return windows_path(path) if self.wine else path

    def missing(self):
        return [f for f in self.files if not os.path.exists(f)]

    def frame_ms(self, path, case, threads, frames, work):
        """Median ms per frame of one run, or None when the path is not available."""
        (sw, sh), (tw, th) = case
        log = os.path.join(work, "filterhost.log")
        args = self.command + ["--size", size_text((tw, th)), "--input-size", size_text((sw, sh)), "--path", path,
                               "--threads", str(threads), "--frames", str(frames),
                               "--ini", self.path_for_host(os.path.join(work, "sincscale.ini"))]
        # Wine's helper processes would hold a pipe open: its output goes to a file.
        with open(log, "w") as err:
            status = subprocess.call(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
        text = open(log, encoding="utf-8", errors="replace").read()
        if status == PATH_UNAVAILABLE:
            return None
        m = re.search(r"median ([0-9.]+) ms per frame", text)
        if status != 0 or m is None:
            sys.exit("bench: %s failed (status %d):\n%s" % (" ".join(args), status, text))
        return float(m.group(1))


def zimg_ms(checkout, threads):
    """zimg's best code per size case at one thread and (in strips) at `threads`."""
    bench = os.path.join(checkout, "build/bin/resample_bench")
    names = "|".join(size_text(s) + "->" + size_text(t) for s, t in CASES)
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        args = [bench, "--benchmark_filter=^zimg_auto(_strips)?/(%s)" % names, "--benchmark_out=" + out.name,
                "--benchmark_out_format=json"]
        done = subprocess.run(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                              text=True)
        if done.returncode != 0:
            sys.exit("bench: %s failed:\n%s" % (" ".join(args), done.stderr))
        report = json.load(open(out.name))
    found = {}
    for b in report["benchmarks"]:
        if b.get("aggregate_name") != "min":
            continue
        # "zimg_auto/1920x1080->1280x720/min_time:0.100/...": the name before the settings
        name = re.sub(r"/(min_time|repeats|real_time).*$", "", b["run_name"])
        unit = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
        for s, t in CASES:
            key = size_text(s) + "->" + size_text(t)
            if name == "zimg_auto/" + key:
                found[(s, t), 1] = b["real_time"] * unit
            elif name == "zimg_auto_strips/%s/threads:%d" % (key, threads):
                found[(s, t), threads] = b["real_time"] * unit
    return found


def measure(builds, threads, frames, runs, work):
    """{(build name, path, case, threads): ms}, the lowest of `runs` runs."""
    best = {}
    for run in range(runs):
        for name, build in builds:
            for case in CASES:
                for path in PATHS:
                    for t in (1, threads):
                        key = (name, path, case, t)
                        if key in best and best[key] is None:
                            continue
                        ms = build.frame_ms(path, case, t, frames, work)
                        best[key] = ms if key not in best or ms is None else min(best[key], ms)
                        if sys.stderr.isatty():
                            print("\r  run %d of %d: %-13s %-10s %-9s %d thread(s) " %
                                  (run + 1, runs, name, path, size_text(case[1]), t), end="", file=sys.stderr,
                                  flush=True)
    if sys.stderr.isatty():
        print("\r" + " " * 78 + "\r", end="", file=sys.stderr)
    return best


def fmt(x, digits=2):
    return "-" if x is None else "%.*f" % (digits, x)


def ratio(a, b):
    return None if a is None or b is None or b == 0 else a / b


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--baseline", help="another checkout with both builds, printed beside this one")
    parser.add_argument("--frames", type=int, default=30, help="frames per run (default 30)")
    parser.add_argument("--runs", type=int, default=3, help="runs per figure, the lowest kept (default 3)")
    parser.add_argument("--no-wine", action="store_true", help="the native build only")
    o = parser.parse_args()

    threads = os.cpu_count() or 1
    wine_missing = wine_unavailable()
    use_wine = not o.no_wine and wine_missing is None
    checkouts = [("now", ROOT)] + ([("before", os.path.abspath(o.baseline))] if o.baseline else [])
    builds = []
    for label, checkout in checkouts:
        for wine in ([False, True] if use_wine else [False]):
            build = Build(checkout, wine)
            missing = build.missing()
            if missing:
                sys.exit("bench: missing %s (build both presets there first)" % ", ".join(missing))
            builds.append((label + (" DLL" if wine else " native"), build))

    with tempfile.TemporaryDirectory(prefix="sincscale-bench-") as work:
        print("bench: %d runs of %d frames per figure, %d threads at most; load average %s" %
              (o.runs, o.frames, threads, " ".join(open("/proc/loadavg").read().split()[:3])), file=sys.stderr)
        zimg = zimg_ms(ROOT, threads)
        ms = measure(builds, threads, o.frames, o.runs, work)
        load = " ".join(open("/proc/loadavg").read().split()[:3])

    N = threads
    print("ms per frame through filterhost's func_proc (lowest of %d runs, each the median of %d frames); "
          "%d threads = all cores; load average at the end %s." % (o.runs, o.frames, N, load))
    print("native: build/bin/filterhost with sincscale.so. DLL: dist/filterhost.exe with dist/sincscale.auf under Wine.")
    print("x: the 1-thread time divided by the %d-thread time. DLL/nat: the DLL's %d-thread time divided by the"
          " native one's. zimg: its best code for this processor, %d threads in strips of rows." % (N, N, N))
    if o.baseline:
        print("before: the same from %s." % os.path.abspath(o.baseline))
    if not use_wine:
        if o.no_wine:
            print("DLL figures skipped (--no-wine).")
        else:
            print("DLL FIGURES SKIPPED: %s. SINCSCALE_WINE_UNDER_EMULATION=1 runs them anyway." % wine_missing)

    has = lambda label: any(name == label for name, _ in builds)
    for case in CASES:
        (sw, sh), (tw, th) = case
        print()
        z1, zn = zimg.get((case, 1)), zimg.get((case, N))
        print("%s -> %s    zimg: 1 thread %s, %d threads %s (x %s)" %
              (size_text(case[0]), size_text(case[1]), fmt(z1), N, fmt(zn), fmt(ratio(z1, zn))))
        head = ["path", "nat 1", "nat %d" % N, "x"]
        if use_wine:
            head += ["DLL 1", "DLL %d" % N, "x", "DLL/nat"]
        head += ["zimg/nat %d" % N]
        if use_wine:
            head += ["zimg/DLL %d" % N]
        if o.baseline:
            head += ["before: nat 1", "nat %d" % N]
            if use_wine:
                head += ["DLL 1", "DLL %d" % N]
        rows = []
        for path in PATHS:
            g = lambda label, t: ms.get((label, path, case, t))
            n1, nn = g("now native", 1), g("now native", N)
            if n1 is None:
                rows.append([path, "not on this processor"])
                continue
            row = [path, fmt(n1), fmt(nn), fmt(ratio(n1, nn), 1)]
            if use_wine:
                d1, dn = g("now DLL", 1), g("now DLL", N)
                row += [fmt(d1), fmt(dn), fmt(ratio(d1, dn), 1), fmt(ratio(dn, nn))]
            row += [fmt(ratio(zn, nn))]
            if use_wine:
                row += [fmt(ratio(zn, g("now DLL", N)))]
            if o.baseline:
                row += [fmt(g("before native", 1)), fmt(g("before native", N))]
                if use_wine:
                    row += [fmt(g("before DLL", 1)), fmt(g("before DLL", N))]
            rows.append(row)
        widths = [max(len(str(r[i])) for r in [head] + rows if i < len(r)) for i in range(len(head))]
        for r in [head] + rows:
            print("  " + "  ".join(str(c).rjust(widths[i]) if i else str(c).ljust(widths[i]) for i, c in enumerate(r)))
    print("\nzimg/...: zimg's time divided by the path's (above 1: the path is faster).")
    return 0


if __name__ == "__main__":
    sys.exit(main())
