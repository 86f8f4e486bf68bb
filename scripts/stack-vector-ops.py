#!/usr/bin/env python3
"""Counts, per function of the SIMD paths' objects, the vector instructions
that read or write the stack (MMX, SSE and AVX registers with an operand
addressed from the stack pointer, or from the frame pointer where the
function sets one up): register spills and reloads, mostly. Compares builds
side by side, so that the native build limited to the 32-bit register file
(build-regs32/) can be checked against the real 32-bit objects (build-win/).

    scripts/stack-vector-ops.py [--functions] [BUILD_DIR ...]

BUILD_DIR defaults to build-win, build-regs32 and build of this checkout;
any directory that holds the resample library's objects will do (searched
below it). Per object: "stack / vector instructions". With --functions,
every function that has any, beside the same function in the other builds
(inlined code counts in the function it is inlined into).
"""
import argparse
import os
import re
import subprocess
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
OBJECTS = ["avx2_int", "sse2_int", "sse2_float", "sse_float", "mmx_int"]
# objdump by object format: 32-bit Windows objects need the mingw one.
OBJDUMP = {"pe-i386": "i686-w64-mingw32-objdump", "pe-x86-64": "x86_64-w64-mingw32-objdump"}

VECTOR_REGISTER = re.compile(r"%(?:[xyz]mm\d+|mm\d)\b")
FUNCTION_START = re.compile(r"^[0-9a-f]+ <(.*)>:$")
INSTRUCTION = re.compile(r"^\s*[0-9a-f]+:\s+(\S+)\s*(.*)$")
FRAME_SETUP = re.compile(r"^mov\s+%[er]sp,%[er]bp$")


def find_object(build, name):
    """The object of resample/<name>.cpp under a build directory, or None."""
    for suffix in (".cpp.obj", ".cpp.o"):
        path = os.path.join(build, "resample", "CMakeFiles", "resample.dir", name + suffix)
        if os.path.exists(path):
            return path
    for top, _, files in os.walk(build):
        for f in files:
            if f in (name + ".cpp.obj", name + ".cpp.o"):
                return os.path.join(top, f)
    return None


def disassemble(path):
    """objdump's text of an object, the mingw objdump for Windows objects."""
    tool = "objdump"
    header = subprocess.run(["objdump", "-f", path], capture_output=True, text=True)
    m = re.search(r"file format (\S+)", header.stdout)
    if m and m.group(1) in OBJDUMP:
        tool = OBJDUMP[m.group(1)]
    done = subprocess.run([tool, "-d", "-C", "--no-show-raw-insn", path], capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit("stack-vector-ops: %s failed on %s: %s" % (tool, path, done.stderr.strip()))
    return done.stdout


def function_key(name):
    """A function's name without its parameter list, which differs between
    32-bit and 64-bit code (int against long), and with its clone suffixes."""
    name = re.sub(r" \[clone [^\]]*\]", "", name)
    depth, out = 0, []
    for c in name:
        if c == "(":
            depth += 1
        elif c == ")":
            depth -= 1
        elif depth == 0:
            out.append(c)
    return "".join(out).replace("(anonymous namespace)::", "").strip()


def count(path):
    """{function: [stack, vector]} of one object; clones add to their function."""
    functions = {}
    current, lines = None, []

    def finish():
        if current is None:
            return
        frame = any(FRAME_SETUP.match(text) for text in lines)
        stack_base = re.compile(r"\(%[er]sp\b" + (r"|\(%[er]bp\b" if frame else ""))
        tally = functions.setdefault(function_key(current), [0, 0])
        for text in lines:
            if VECTOR_REGISTER.search(text):
                tally[1] += 1
                if stack_base.search(text):
                    tally[0] += 1

    for line in disassemble(path).splitlines():
        m = FUNCTION_START.match(line)
        if m:
            finish()
            current, lines = m.group(1), []
            continue
        m = INSTRUCTION.match(line)
        if m and current is not None:
            lines.append((m.group(1) + " " + m.group(2)).strip())
    finish()
    return functions


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("builds", nargs="*", help="build directories (default: build-win build-regs32 build)")
    parser.add_argument("--functions", action="store_true", help="per function, not only per object")
    o = parser.parse_args()
    builds = o.builds or [os.path.join(ROOT, d) for d in ("build-win", "build-regs32", "build")]
    labels = [os.path.basename(os.path.normpath(b)) for b in builds]
    counts = []
    for b in builds:
        if not os.path.isdir(b):
            sys.exit("stack-vector-ops: no build directory %s" % b)
        per_object = {}
        for name in OBJECTS:
            path = find_object(b, name)
            if path is None:
                sys.exit("stack-vector-ops: no object of %s.cpp under %s (build it first)" % (name, b))
            per_object[name] = count(path)
        counts.append(per_object)

    rows = [["object / function"] + labels]
    for name in OBJECTS:
        totals = []
        for c in counts:
            fs = c[name].values()
            totals.append("%d / %d" % (sum(f[0] for f in fs), sum(f[1] for f in fs)))
        rows.append([name] + totals)
        if not o.functions:
            continue
        keys = sorted({k for c in counts for k, f in c[name].items() if f[0] > 0})
        for k in keys:
            rows.append(["  " + k] + ["%d / %d" % tuple(c[name][k]) if k in c[name] else "-" for c in counts])
    widths = [max(len(r[i]) for r in rows) for i in range(len(rows[0]))]
    print("Vector instructions that touch the stack / all vector instructions:")
    for r in rows:
        print("  " + "  ".join(c.ljust(widths[i]) if i == 0 else c.rjust(widths[i]) for i, c in enumerate(r)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
