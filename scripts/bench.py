#!/usr/bin/env python3
"""The product's speed: every processing path through filterhost, the native
build (build/bin/filterhost with sincscale.so) and the Windows build under
Wine, at one thread and at all threads, beside zimg's Lanczos resizer at one
thread and at all threads (in strips, from build/bin/resample_bench), in one
run, with the ratios, for the two video size pairs and the two 4K pairs;
then the same paths in one process (resample_bench), frames that come cold
from memory beside the memory floor, the memory the plug-in itself holds at
4K for 1 to 64 threads, and the targets.

The Windows build is the one that runs natively here: the 32-bit deliverable
(dist/) where the kernel runs 32-bit programs, otherwise the 64-bit test build
(build-win64/). The 64-bit figures stand for Wine's threading and the
plug-in's dispatch, not for the 32-bit code generation. That code generation
has a stand-in here: the native build limited to the 32-bit register file
(build-regs32/, preset native-regs32), timed at one thread beside the native
build (column r32).

    scripts/bench.py [--baseline DIR] [--frames N] [--runs N] [--no-wine]

--baseline DIR: another checkout with both builds made (for instance a
worktree of an older commit); its figures are printed beside these.

Every figure is ms per frame: the median of N frames of one filterhost run
(4K: fewer, for the same number of pixels, at least 8), the lowest of several
runs (taken in turn, so that a passing load on the machine spreads over all of
them). The time is that of func_proc alone, as the host sees it: the dispatch
to its worker threads included.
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
VIDEO_CASES = [((1920, 1080), (1280, 720)), ((1280, 720), (1920, 1080))]
UHD_CASES = [((3840, 2160), (1920, 1080)), ((1920, 1080), (3840, 2160))]
CASES = VIDEO_CASES + UHD_CASES
# The plug-in's own memory at 4K (resample_bench --plugin-memory): a 32-bit
# editor has 2-4 GB for everything, and processors have up to 32 threads.
MEMORY_THREADS = [1, 8, 32, 64]
MEMORY_MOST_MB = 64.0
MEMORY_AT_THREADS = 64
PATH_UNAVAILABLE = 3  # filterhost's exit status for a path this processor lacks


def size_text(size):
    return "%dx%d" % size


def windows_path(path):
    """A Unix path as Windows programs under Wine see it (drive Z: is /)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


# The Windows builds: directory of filterhost.exe and sincscale.auf (within a
# checkout), and the label.
WIN32_BUILD = ("dist", "32-bit DLL (dist/)")
WIN64_BUILD = ("build-win64/dist", "64-bit DLL (build-win64/)")


def windows_build():
    """(build, None) for the Windows build that runs natively here, as
    tests/wine/windows-dist.sh picks it, or (None, reason) when none does."""
    probe = subprocess.run(["sh", os.path.join(ROOT, "tests/wine/windows-dist.sh")],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if probe.returncode != 0:
        return None, probe.stderr.strip()
    folder = os.path.relpath(probe.stdout.strip(), ROOT)
    return (WIN32_BUILD if folder == WIN32_BUILD[0] else WIN64_BUILD), None


class Build:
    """One build of filterhost and the plug-in: native, or Windows under Wine."""

    def __init__(self, checkout, wine, native_dir="build"):
        """wine: None for a native build (in native_dir), or the directory of the Windows build."""
        self.checkout = checkout
        self.wine = wine
        if wine:
            exe, plugin = os.path.join(checkout, wine, "filterhost.exe"), os.path.join(checkout, wine, "sincscale.auf")
            self.command = [os.path.join(ROOT, "tests/wine/wine-run.sh"), exe, windows_path(plugin)]
            self.files = [exe, plugin]
        else:
            self.command = [os.path.join(checkout, native_dir, "bin/filterhost"),
                            os.path.join(checkout, native_dir, "bin/sincscale.so")]
            self.files = self.command

    def path_for_host(self, path):
        return windows_path(path) if self.wine else path

    def missing(self):
        return [f for f in self.files if not os.path.exists(f)]

    def frame_ms(self, path, case, threads, frames, work, cpu=None):
        """Median ms per frame of one run, or None when the path is not available.
        cpu: the processor the run is pinned to, or None."""
        (sw, sh), (tw, th) = case
        log = os.path.join(work, "filterhost.log")
        args = self.command + ["--size", size_text((tw, th)), "--input-size", size_text((sw, sh)), "--path", path,
                               "--threads", str(threads), "--frames", str(frames),
                               "--ini", self.path_for_host(os.path.join(work, "sincscale.ini"))]
        # Wine's helper processes would hold a pipe open: its output goes to a file.
        with open(log, "w") as err:
            status = subprocess.call(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err,
                                     preexec_fn=None if cpu is None else lambda: os.sched_setaffinity(0, {cpu}))
        text = open(log, encoding="utf-8", errors="replace").read()
        if status == PATH_UNAVAILABLE:
            return None
        m = re.search(r"median ([0-9.]+) ms per frame", text)
        if status != 0 or m is None:
            sys.exit("bench: %s failed (status %d):\n%s" % (" ".join(args), status, text))
        return float(m.group(1))


def in_process_ms(checkout):
    """{benchmark name up to its thread count: ms} from one run of
    resample_bench over both size cases: zimg's best code at one thread and in
    strips, every path at one thread and at all, and the cold frames."""
    bench = os.path.join(checkout, "build/bin/resample_bench")
    names = "|".join(size_text(s) + "->" + size_text(t) for s, t in CASES)
    symbols = "|".join(p.replace("-", "_") for p in PATHS)
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        args = [bench, "--benchmark_filter=^(zimg_auto|zimg_auto_strips(_fresh)?|cold_memory_floor|(cold_|in_place_)?(%s))/(%s)" %
                (symbols, names), "--benchmark_out=" + out.name, "--benchmark_out_format=json"]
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
        found[name] = b["real_time"] * unit
    return found


def plugin_memory(checkout):
    """{(path, case, threads): bytes}: the most the plug-in's own allocations
    (tables and the threads' memory) hold at once over two frames."""
    bench = os.path.join(checkout, "build/bin/resample_bench")
    done = subprocess.run([bench, "--plugin-memory"], stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit("bench: %s --plugin-memory failed:\n%s" % (bench, done.stderr))
    found = {}
    for line in done.stdout.splitlines():
        m = re.match(r"plugin-memory (\S+) (\d+)x(\d+)->(\d+)x(\d+) (\d+) (\d+)$", line)
        if m:
            g = [int(x) for x in m.groups()[1:]]
            found[(m.group(1).replace("_", "-"), ((g[0], g[1]), (g[2], g[3])), g[4])] = g[5]
    return found


def case_frames(case, frames):
    """Frames per filterhost run: as many pixels as `frames` video frames, at least 8."""
    (sw, sh), (tw, th) = case
    return max(8, min(frames, frames * 1920 * 1080 // max(sw * sh, tw * th)))


def processor_speeds(checkout):
    """{cpu: ms} of one thread pinned to each processor in turn, or {} where
    that cannot be done: the SSE2 integer path's 1280x720 -> 1920x1080 frame,
    which reads and writes memory as the paths do. On a virtual machine the
    processors need not run at one speed, and with fixed shares per thread
    the slowest one sets a frame's time."""
    tool = os.path.join(checkout, "build/bin/thread_timeline")
    if not hasattr(os, "sched_getaffinity") or not os.path.exists(tool):
        return {}
    speeds = {}
    for cpu in sorted(os.sched_getaffinity(0)):
        done = subprocess.run([tool, "--path", "sse2-int", "--input-size", "1280x720", "--size", "1920x1080",
                               "--threads", "1", "--frames", "60"], stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, preexec_fn=lambda c=cpu: os.sched_setaffinity(0, {c}))
        m = re.search(r"frame median ([0-9.]+) ms", done.stdout)
        if done.returncode != 0 or m is None:
            return {}
        speeds[cpu] = float(m.group(1))
    return speeds


def speeds_text(speeds):
    if not speeds:
        return "not measured"
    fastest = min(speeds.values())
    return "slowest %.2fx the fastest (%s)" % (max(speeds.values()) / fastest,
                                               " ".join("%d:%.2f" % (c, ms / fastest) for c, ms in speeds.items()))


def in_process_key(name, case, threads=None):
    """The name of a resample_bench figure (name: a benchmark or a path's --path name)."""
    key = name.replace("-", "_") + "/" + size_text(case[0]) + "->" + size_text(case[1])
    return key if threads is None else key + "/threads:%d" % threads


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
                        ms = build.frame_ms(path, case, t, case_frames(case, frames), work)
                        best[key] = ms if key not in best or ms is None else min(best[key], ms)
                        if sys.stderr.isatty():
                            print("\r  run %d of %d: %-13s %-10s %-9s %d thread(s) " %
                                  (run + 1, runs, name, path, size_text(case[1]), t), end="", file=sys.stderr,
                                  flush=True)
    if sys.stderr.isatty():
        print("\r" + " " * 78 + "\r", end="", file=sys.stderr)
    return best


# Rounds over every path and size pair; each round runs as many pairs of
# 1-thread frames, native and register-limited, as a figure has frames.
REGS32_ROUNDS = 5


def measure_regs32(checkout, cpu, frames):
    """{(path, case): (median ms of regs32, median of the pairs' regs32/native)}.
    bench/plugin_pairs loads both builds of the plug-in into one process and
    runs them frame by frame, one frame of each per pair, on one processor
    (cpu, or any when None), the order alternating from pair to pair: the
    processors of a virtual machine change speed from moment to moment, and a
    few per cent between two builds only show when both meet the same
    processor at the same moment. The ratio itself moves with the machine's
    state (a core slowed by its neighbours pays more for every spill), so
    each figure is the median of rounds spread over the whole measurement,
    which meet every path with the same mix of states."""
    tool = os.path.join(checkout, "build/bin/plugin_pairs")
    native, regs32 = (os.path.join(checkout, d, "bin/sincscale.so") for d in ("build", "build-regs32"))
    rounds = {}  # (path, case): [(regs32 median ms, median ratio)] per round
    for r in range(REGS32_ROUNDS):
        for case in CASES:
            # The plain path has no 32-bit variant to judge.
            for path in [p for p in PATHS if p != "plain"]:
                if sys.stderr.isatty():
                    print("\r  pairs, round %d of %d: %-10s %-9s " % (r + 1, REGS32_ROUNDS, path, size_text(case[1])),
                          end="", file=sys.stderr, flush=True)
                done = subprocess.run([tool, native, regs32, "--path", path, "--input-size", size_text(case[0]),
                                       "--size", size_text(case[1]), "--pairs", str(case_frames(case, frames))],
                                      stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                      preexec_fn=None if cpu is None else lambda: os.sched_setaffinity(0, {cpu}))
                if done.returncode != 0 and "cannot run" in done.stderr:
                    continue
                m = re.search(r"B median ([0-9.]+) ms; B/A median pair ([0-9.]+)", done.stdout)
                if done.returncode != 0 or m is None:
                    sys.exit("bench: plugin_pairs failed (status %d):\n%s" % (done.returncode, done.stderr))
                rounds.setdefault((path, case), []).append((float(m.group(1)), float(m.group(2))))
    if sys.stderr.isatty():
        print("\r" + " " * 78 + "\r", end="", file=sys.stderr)
    middle = lambda v: sorted(v)[len(v) // 2]
    return {key: (middle([ms for ms, _ in v]), middle([q for _, q in v])) for key, v in rounds.items()}


def fmt(x, digits=2):
    return "-" if x is None else "%.*f" % (digits, x)


def ratio(a, b):
    return None if a is None or b is None or b == 0 else a / b


def print_table(head, rows):
    widths = [max(len(str(r[i])) for r in [head] + rows if i < len(r)) for i in range(len(head))]
    for r in [head] + rows:
        print("  " + "  ".join(str(c).rjust(widths[i]) if i else str(c).ljust(widths[i]) for i, c in enumerate(r)))


# The targets: the AVX2 path no slower than zimg at one thread and at all
# threads (in strips), the DLL within 1.2x of the native build, the fastest
# cold frame within 1.5x of the floor (1.3x the aim beyond), and the
# plug-in's own memory at 4K under 64 MB at 64 threads on every path. The
# speed-ups from 1 to all threads are shown, not judged: a machine shared
# with other work cannot show them.
FASTEST = "avx2-int"
DLL_OVER_NATIVE = 1.2
COLD_OVER_FLOOR = 1.5
COLD_AIM_OVER_FLOOR = 1.3
# The native build limited to the 32-bit register file against the native
# build, at 1 thread, for every SIMD path, on the video pairs.
REGS32_OVER_NATIVE = 1.05


def verdict(ok):
    return "-" if ok is None else ("met" if ok else "NOT MET")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--baseline", help="another checkout with both builds, printed beside this one")
    parser.add_argument("--frames", type=int, default=30, help="frames per run (default 30)")
    parser.add_argument("--runs", type=int, default=3, help="runs per figure, the lowest kept (default 3)")
    parser.add_argument("--no-wine", action="store_true", help="the native build only")
    o = parser.parse_args()

    threads = os.cpu_count() or 1
    win_build, wine_missing = windows_build()
    use_wine = not o.no_wine and win_build is not None
    dll_label = win_build[1] if win_build is not None else "DLL"
    checkouts = [("now", ROOT)] + ([("before", os.path.abspath(o.baseline))] if o.baseline else [])
    builds = []
    for label, checkout in checkouts:
        for wine in ([None, win_build[0]] if use_wine else [None]):
            build = Build(checkout, wine)
            missing = build.missing()
            if missing:
                sys.exit("bench: missing %s (build the presets there first)" % ", ".join(missing))
            builds.append((label + (" DLL" if wine else " native"), build))
    pairs_missing = [f for f in (os.path.join(ROOT, "build-regs32/bin/sincscale.so"),
                                 os.path.join(ROOT, "build/bin/plugin_pairs")) if not os.path.exists(f)]
    if pairs_missing:
        sys.exit("bench: missing %s (make build makes them)" % ", ".join(pairs_missing))

    with tempfile.TemporaryDirectory(prefix="sincscale-bench-") as work:
        print("bench: %d runs of %d frames per figure, %d threads at most; load average %s" %
              (o.runs, o.frames, threads, " ".join(open("/proc/loadavg").read().split()[:3])), file=sys.stderr)
        speeds_before = processor_speeds(ROOT)
        inproc = in_process_ms(ROOT)
        memory = plugin_memory(ROOT)
        ms = measure(builds, threads, o.frames, o.runs, work)
        pinned = min(speeds_before, key=speeds_before.get) if speeds_before else None
        regs32 = measure_regs32(ROOT, pinned, o.frames)
        speeds_after = processor_speeds(ROOT)
        load = " ".join(open("/proc/loadavg").read().split()[:3])

    N = threads
    print("ms per frame through filterhost's func_proc (lowest of %d runs, each the median of %d frames); "
          "%d threads = all cores; load average at the end %s." % (o.runs, o.frames, N, load))
    print("native: build/bin/filterhost with sincscale.so.")
    print("r32: the same from build-regs32/, the native build limited to the 32-bit register file (8 vector and 9"
          " general registers; preset native-regs32), which compiles the kernels' 32-bit variants: it stands for the"
          " 32-bit DLL's code generation, at 1 thread. Both builds' plug-ins are loaded into one process"
          " (bench/plugin_pairs) and run frame by frame, one frame of each per pair, in alternating order, on"
          " processor %s (the fastest before the figures), in %d rounds over all paths and sizes, each of as many"
          " pairs as a figure has frames: r32 is this build's median frame, r32/nat its time over the native"
          " build's, the median of the pairs' ratios; both the median of the rounds." %
          ("any" if pinned is None else str(pinned), REGS32_ROUNDS))
    if use_wine:
        print("DLL: the %s: filterhost.exe with sincscale.auf under Wine." % dll_label)
        if win_build == WIN64_BUILD:
            print("  This machine does not run 32-bit programs: the 64-bit test build stands in. Its figures show Wine's"
                  " threading and the plug-in's dispatch, not the 32-bit DLL's code generation.")
    print("x: the 1-thread time divided by the %d-thread time. DLL/nat: the DLL's %d-thread time divided by the"
          " native one's. zimg: its best code for this processor, %d threads in strips of rows." % (N, N, N))
    print("Source: filterhost and the in-process figures hand each frame a source that the calling thread has just"
          " written (fresh), as a host that decodes each frame does; zimg is timed that way (its figures in the tables)"
          " and with the source left in place from frame to frame, in the caches of the threads that read it, beside"
          " the paths timed the same way (in-process, %d threads)." % N)
    print("Processors, one thread pinned to each in turn (the SSE2 integer path, 1280x720 -> 1920x1080; each"
          " processor's time over the fastest one's): before the figures %s; after them %s. Where one is slow, a path"
          " whose threads take fixed shares waits for it." % (speeds_text(speeds_before), speeds_text(speeds_after)))
    if o.baseline:
        print("before: the same from %s." % os.path.abspath(o.baseline))
    if not use_wine:
        if o.no_wine:
            print("DLL figures skipped (--no-wine).")
        else:
            print("DLL FIGURES SKIPPED: %s." % wine_missing)

    checks = []  # (what, case, figure text, met or None)
    for case in CASES:
        z1 = inproc.get(in_process_key("zimg_auto", case))
        zn = inproc.get(in_process_key("zimg_auto_strips_fresh", case, N))
        zn_in_place = inproc.get(in_process_key("zimg_auto_strips", case, N))
        print()
        print("%s -> %s    zimg: 1 thread %s, %d threads %s (x %s); source in place: %d threads %s (x %s)" %
              (size_text(case[0]), size_text(case[1]), fmt(z1), N, fmt(zn), fmt(ratio(z1, zn)), N, fmt(zn_in_place),
               fmt(ratio(z1, zn_in_place))))
        head = ["path", "nat 1", "nat %d" % N, "x", "r32 1", "r32/nat"]
        if use_wine:
            head += ["DLL 1", "DLL %d" % N, "x", "DLL/nat"]
        head += ["zimg/nat %d" % N]
        if use_wine:
            head += ["zimg/DLL %d" % N]
        head += ["in-process 1", "%d" % N, "x", "zimg/in-process %d" % N, "in place %d" % N, "zimg/in place"]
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
            r1, r1_over_n1 = regs32.get((path, case), (None, None))
            row = [path, fmt(n1), fmt(nn), fmt(ratio(n1, nn), 1), fmt(r1), fmt(r1_over_n1)]
            dn = None
            if use_wine:
                d1, dn = g("now DLL", 1), g("now DLL", N)
                row += [fmt(d1), fmt(dn), fmt(ratio(d1, dn), 1), fmt(ratio(dn, nn))]
            row += [fmt(ratio(zn, nn))]
            if use_wine:
                row += [fmt(ratio(zn, dn))]
            i1, i_n = inproc.get(in_process_key(path, case, 1)), inproc.get(in_process_key(path, case, N))
            i_place = inproc.get(in_process_key("in_place_" + path, case, N))
            row += [fmt(i1), fmt(i_n), fmt(ratio(i1, i_n), 1), fmt(ratio(zn, i_n)), fmt(i_place),
                    fmt(ratio(zn_in_place, i_place))]
            if o.baseline:
                row += [fmt(g("before native", 1)), fmt(g("before native", N))]
                if use_wine:
                    row += [fmt(g("before DLL", 1)), fmt(g("before DLL", N))]
            rows.append(row)

            # Judged on the video pairs; the 4K pairs' figures are shown.
            if path != "plain" and case in VIDEO_CASES:
                r = r1_over_n1
                checks.append(("%s: 32-bit register file within %gx of native at 1 thread" % (path, REGS32_OVER_NATIVE),
                               case, fmt(r), None if r is None else r <= REGS32_OVER_NATIVE))
            if use_wine:
                r = ratio(dn, nn)
                checks.append(("%s: DLL within %gx of native at %d threads" % (path, DLL_OVER_NATIVE, N), case,
                               fmt(r), None if r is None else r <= DLL_OVER_NATIVE))
            if path == FASTEST:
                for where, t, z in (("filterhost", n1, z1), ("in-process", i1, z1)):
                    r = ratio(t, z)
                    checks.append(("%s 1 thread <= zimg 1 thread (%s)" % (path, where), case,
                                   "%s vs %s" % (fmt(t), fmt(z)), None if r is None else r <= 1.0))
                # Like with like: both with a fresh source, or both with the source in place.
                for where, t, z in (("filterhost", nn, zn), ("in-process", i_n, zn),
                                    ("in-process, source in place", i_place, zn_in_place)):
                    if t is None and z is None:
                        continue
                    r = ratio(t, z)
                    checks.append(("%s %d threads <= zimg strips %d threads (%s)" % (path, N, N, where), case,
                                   "%s vs %s" % (fmt(t), fmt(z)), None if r is None else r <= 1.0))
        print_table(head, rows)

        if case not in VIDEO_CASES:
            continue
        floor = inproc.get(in_process_key("cold_memory_floor", case, N))
        cold = [(path, inproc.get(in_process_key("cold_" + path, case, N))) for path in PATHS]
        cold = [(p, t) for p, t in cold if t is not None]
        print("  cold frames, %d threads (each frame from the next of buffers larger than the last-level cache):"
              " memory floor %s ms (reading the source bytes and writing the target bytes)" % (N, fmt(floor)))
        print_table(["path", "ms", "x floor"], [[p, fmt(t), fmt(ratio(t, floor))] for p, t in cold])
        if cold:
            best_path, best = min(cold, key=lambda pt: pt[1])
            r = ratio(best, floor)
            for most in (COLD_OVER_FLOOR, COLD_AIM_OVER_FLOOR):
                checks.append(("fastest cold frame (%s) within %gx of the memory floor%s" %
                               (best_path, most, " (the aim beyond)" if most == COLD_AIM_OVER_FLOOR else ""),
                               case, fmt(r), None if r is None else r <= most))

    print("\nzimg/...: zimg's time divided by the path's (above 1: the path is faster).")

    print("\nMemory the plug-in itself holds at 4K (its tables and its threads' memory, the most at once over two"
          " frames; the host's frame buffers not counted), MB:")
    for case in UHD_CASES:
        print("%s -> %s" % (size_text(case[0]), size_text(case[1])))
        rows = []
        at_most = []  # (MB at MEMORY_AT_THREADS, path)
        for path in PATHS:
            figures = [memory.get((path, case, t)) for t in MEMORY_THREADS]
            if all(f is None for f in figures):
                continue
            rows.append([path] + [fmt(None if f is None else f / 1048576.0, 1) for f in figures])
            most = memory.get((path, case, MEMORY_AT_THREADS))
            if most is not None:
                at_most.append((most / 1048576.0, path))
        print_table(["path"] + ["%d threads" % t for t in MEMORY_THREADS], rows)
        mb, path = max(at_most) if at_most else (None, "-")
        checks.append(("every path's own memory at 4K, %d threads, under %g MB (most: %s)" %
                       (MEMORY_AT_THREADS, MEMORY_MOST_MB, path), case, fmt(mb, 1),
                       None if mb is None else mb < MEMORY_MOST_MB))
    print("\nTargets (load average at the end %s):" % load)
    print_table(["target", "case", "figure", ""],
                [[what, "%s->%s" % (size_text(c[0]), size_text(c[1])), fig, verdict(ok)] for what, c, fig, ok in checks])
    return 0


if __name__ == "__main__":
    sys.exit(main())
