#!/usr/bin/env python3
"""Checks a built plug-in DLL as it is handed out: stripped (no debug sections,
no symbol table), its export, its imports, its version resource and, in a
32-bit DLL, the instruction sets of its baseline code (a 64-bit DLL's
baseline has SSE2 anyway, so its instructions are not checked).

  check_dll.py --objdump OBJDUMP --allow-imports A.dll,B.dll [--export NAME]
               [--file-version 0.5.7.28] [--product-version 0.5.7]
               [--string Key=Value ...] [--max-bytes N]
               [--symbols-from DLL.debug | --code-from LIB.a ...]
               [--paths-command 'filterhost --list-paths'] DLL

--paths-command prints the processing paths (filterhost --list-paths: name,
button, feature, runs here); the source file of path NAME is NAME with "_"
for "-", and its functions may use the path's instruction set.

The instruction check attributes every instruction to its function and to the
source file that function came from: --symbols-from names the file the build
kept the DLL's symbols in (objcopy --only-keep-debug, whose sections must lie
where the DLL's do), --code-from the static libraries to check instead.
"""
import argparse
import bisect
import re
import shlex
import struct
import subprocess
import sys
import tempfile

# Source files (by stem: the symbol table may cut long names) whose every
# function runs only once their instruction set was found: the processor
# probes, and the SIMD paths (added from --paths-command).
SIMD_FILES = {
    "cpu_probe_win32": "simd",
}
# Function names that mark SIMD code anywhere.
SIMD_NAME = re.compile(r"sse|xmm|avx|cpu_has|trial", re.I)
MMX_NAME = re.compile(r"mmx", re.I)
# The skeleton's EMMS helper, wherever the compiler inlined it.
EMMS_HELPER_NAME = re.compile(r"empty_mmx_state")
EMMS_HELPER_FILE = "resize_driver"

VECTOR_REG = re.compile(r"%[xyz]mm\d")
MMX_REG = re.compile(r"%mm\d")
# SSE-era instructions that name no vector register.
SSE_NO_REG = {"ldmxcsr", "stmxcsr", "sfence", "lfence", "mfence", "movnti", "clflush",
              "prefetchnta", "prefetcht0", "prefetcht1", "prefetcht2", "maskmovq", "movntq"}
# SSE's and SSE2's additions to the MMX registers: not on an MMX-only processor.
SSE_ON_MMX = {"pshufw", "pavgb", "pavgw", "pextrw", "pinsrw", "pmaxsw", "pmaxub", "pminsw",
              "pminub", "pmovmskb", "pmulhuw", "psadbw", "paddq", "psubq", "pmuludq",
              "cvtpi2ps", "cvtps2pi", "cvttps2pi", "cvtpi2pd", "cvtpd2pi", "cvttpd2pi",
              "movq2dq", "movdq2q"}


def fail(msg):
    print("check_dll: " + msg, file=sys.stderr)
    sys.exit(1)


def run(cmd):
    try:
        return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    except (OSError, subprocess.CalledProcessError) as e:
        fail("cannot run %s: %s" % (cmd[0], e))


# ---- exports and imports (objdump -p) ----

def check_exports_imports(objdump, dll, export, allowed):
    text = run([objdump, "-p", dll])
    exports = []
    in_names = False
    for line in text.splitlines():
        if line.startswith("[Ordinal/Name Pointer] Table"):
            in_names = True
            continue
        if in_names:
            m = re.match(r"\s*\[\s*\d+\]\s+(\S+)", line)
            if not m:
                in_names = False
                continue
            exports.append(m.group(1))
    if export and exports != [export]:
        fail("exports %s, expected exactly [%s]" % (exports, export))
    imports = re.findall(r"DLL Name: (\S+)", text)
    allowed_lower = {a.lower() for a in allowed}
    bad = [d for d in imports if d.lower() not in allowed_lower]
    if bad:
        fail("imports DLLs outside the allow-list: %s" % ", ".join(bad))
    if not imports:
        fail("no import table found")
    return exports, imports


# ---- version resource (parsed from the file) ----

# Where the optional header's data directories start, by its magic: PE32
# (32-bit) and PE32+ (64-bit).
DATA_DIRECTORIES = {0x10B: 96, 0x20B: 112}


def pe_header(data):
    """The offset of the PE signature."""
    if len(data) < 0x40 or data[:2] != b"MZ":
        fail("not a PE file")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0" or len(data) < pe + 26:
        fail("not a PE file")
    return pe


def is_64_bit(data):
    return struct.unpack_from("<H", data, pe_header(data) + 24)[0] == 0x20B


def pe_sections(data):
    pe = pe_header(data)
    nsec, = struct.unpack_from("<H", data, pe + 6)
    opt_size, = struct.unpack_from("<H", data, pe + 20)
    opt = pe + 24
    magic, = struct.unpack_from("<H", data, opt)
    if magic not in DATA_DIRECTORIES:
        fail("not a 32-bit or 64-bit PE file")
    # Data directory 2 is the resource table.
    rsrc_rva, rsrc_size = struct.unpack_from("<II", data, opt + DATA_DIRECTORIES[magic] + 2 * 8)
    sections = []
    for i in range(nsec):
        off = opt + opt_size + 40 * i
        vsize, vaddr, rawsize, rawptr = struct.unpack_from("<IIII", data, off + 8)
        sections.append((vaddr, max(vsize, rawsize), rawptr))
    return rsrc_rva, rsrc_size, sections


def rva_to_offset(sections, rva):
    for vaddr, size, rawptr in sections:
        if vaddr <= rva < vaddr + size:
            return rawptr + rva - vaddr
    fail("RVA 0x%x lies in no section" % rva)


def version_resource(data):
    rsrc_rva, _, sections = pe_sections(data)
    if rsrc_rva == 0:
        fail("no resource section")
    base = rva_to_offset(sections, rsrc_rva)

    def entries(dir_off):
        named, ids = struct.unpack_from("<HH", data, base + dir_off + 12)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", data, base + dir_off + 16 + 8 * i)
            yield name, target

    for type_id, target in entries(0):
        if type_id == 16 and target & 0x80000000:  # RT_VERSION
            _, name_dir = next(entries(target & 0x7FFFFFFF))
            _, leaf = next(entries(name_dir & 0x7FFFFFFF))
            rva, size = struct.unpack_from("<II", data, base + leaf)
            off = rva_to_offset(sections, rva)
            return data[off:off + size]
    fail("no version resource")


def parse_version_node(blob, off):
    """One VS_VERSIONINFO-style node: (key, value bytes, value type, children, end)."""
    length, value_len, vtype = struct.unpack_from("<HHH", blob, off)
    end = off + length
    p = off + 6
    key_end = p
    while blob[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = blob[p:key_end].decode("utf-16-le")
    p = (key_end + 2 + 3) & ~3
    value_bytes = value_len * 2 if vtype == 1 else value_len
    value = blob[p:p + value_bytes]
    p = (p + value_bytes + 3) & ~3
    children = []
    while p < end:
        child = parse_version_node(blob, p)
        children.append(child)
        p = (child[4] + 3) & ~3
    return key, value, vtype, children, end


def check_version(data, file_version, product_version, strings):
    blob = version_resource(data)
    key, fixed, _, children, _ = parse_version_node(blob, 0)
    if key != "VS_VERSION_INFO" or len(fixed) < 52:
        fail("malformed version resource")
    sig, _, fv_ms, fv_ls, pv_ms, pv_ls = struct.unpack_from("<IIIIII", fixed, 0)
    if sig != 0xFEEF04BD:
        fail("version resource lacks VS_FIXEDFILEINFO")

    def dotted(ms, ls):
        return "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)

    def padded(v):
        parts = v.split(".")
        return ".".join(parts + ["0"] * (4 - len(parts)))

    found = {}
    for ckey, _, _, tables, _ in children:
        if ckey == "StringFileInfo":
            for _, _, _, values, _ in tables:
                for skey, svalue, _, _, _ in values:
                    found[skey] = svalue.decode("utf-16-le").rstrip("\0")
    if file_version is not None:
        if dotted(fv_ms, fv_ls) != padded(file_version):
            fail("fixed file version %s, expected %s" % (dotted(fv_ms, fv_ls), file_version))
        strings = dict(strings, FileVersion=file_version)
    if product_version is not None:
        if dotted(pv_ms, pv_ls) != padded(product_version):
            fail("fixed product version %s, expected %s" % (dotted(pv_ms, pv_ls), product_version))
        strings = dict(strings, ProductVersion=product_version)
    for skey, expected in strings.items():
        if found.get(skey) != expected:
            fail("version string %s is %r, expected %r" % (skey, found.get(skey), expected))


# ---- instruction sets of the baseline code ----

def section_headers(objdump, path):
    """(index, name, size, vma, flags) of every section, as objdump -h lists them."""
    sections = []
    lines = run([objdump, "-h", path]).splitlines()
    for i, line in enumerate(lines):
        m = re.match(r"\s*(\d+)\s+(\S+)\s+([0-9a-f]+)\s+([0-9a-f]+)\s", line)
        if m:
            flags = lines[i + 1].strip() if i + 1 < len(lines) else ""
            sections.append((int(m.group(1)), m.group(2), int(m.group(3), 16), int(m.group(4), 16), flags))
    return sections


def check_stripped(objdump, dll, data):
    """Handed out without debug information or symbols: those stay in a file
    beside the build."""
    debug = [name for _, name, _, _, flags in section_headers(objdump, dll)
             if name.startswith((".debug", ".zdebug")) or "DEBUGGING" in flags]
    if debug:
        fail("carries debug sections (%s): strip it, keeping them beside the build" % ", ".join(debug))
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    symbols, = struct.unpack_from("<I", data, pe + 4 + 12)  # the COFF header's NumberOfSymbols
    if symbols:
        fail("carries a symbol table of %d entries: strip it" % symbols)


def function_symbols(objdump, dll, symbol_file):
    """(address, name, source file) of every function, sorted by address."""
    def loaded(path):
        return [(name, size, vma) for _, name, size, vma, flags in section_headers(objdump, path) if "ALLOC" in flags]
    if loaded(symbol_file) != loaded(dll):
        fail("%s does not belong to %s: their sections differ" % (symbol_file, dll))
    vma = {}
    for index, _, _, address, _ in section_headers(objdump, symbol_file):
        vma[index + 1] = address  # symbol sections count from 1
    functions = []
    current_file = "?"
    for line in run([objdump, "-t", symbol_file]).splitlines():
        m = re.match(r"\[\s*\d+\]\(sec\s+(-?\d+)\)\(fl 0x[0-9a-f]+\)\(ty\s+([0-9a-f]+)\)\(scl\s+(\d+)\) "
                     r"\(nx \d+\) 0x([0-9a-f]+) (.*)$", line)
        if not m:
            continue
        sec, ty, scl, value, name = int(m.group(1)), int(m.group(2), 16), int(m.group(3)), int(m.group(4), 16), m.group(5)
        if scl == 103:  # C_FILE
            current_file = name.strip().rsplit("/", 1)[-1]
        elif ty == 0x20 and sec in vma:
            functions.append((vma[sec] + value, name, current_file))
    functions.sort()
    return functions


def stem(source):
    return source.split(".", 1)[0]


def allowance(name, source):
    """What a function may use: 'simd' (anything), 'mmx' (MMX only) or 'base'."""
    if SIMD_NAME.search(name) or SIMD_FILES.get(stem(source)) == "simd":
        return "simd"
    if MMX_NAME.search(name) or SIMD_FILES.get(stem(source)) == "mmx":
        return "mmx"
    return "base"


INSN = re.compile(r"^\s*([0-9a-f]+):\s+(?:(?:rep|repz|repnz|lock|data16|addr16)\s+)*([a-z][a-z0-9.]*)\s*(.*)$")


def dll_instructions(objdump, dll, symbol_file, required_symbol):
    """(mnemonic, operands, function, source file) of every instruction of the DLL."""
    functions = function_symbols(objdump, dll, symbol_file)
    if not functions or not any(required_symbol in f[1] for f in functions):
        fail("no symbol %s in %s: the instruction check needs the DLL's symbols" % (required_symbol, symbol_file))
    starts = [f[0] for f in functions]
    for line in run([objdump, "-d", "--no-show-raw-insn", dll]).splitlines():
        m = INSN.match(line)
        if not m:
            continue
        i = bisect.bisect_right(starts, int(m.group(1), 16)) - 1
        name, source = (functions[i][1], functions[i][2]) if i >= 0 else ("?", "?")
        yield m.group(2), m.group(3), name, source


def library_instructions(objdump, library):
    """The same for a static library or object file (of a stripped DLL): each
    member's functions, attributed by their labels."""
    member, name = "?", "?"
    for line in run([objdump, "-d", "--no-show-raw-insn", library]).splitlines():
        m = re.match(r"^(\S+):\s+file format ", line)
        if m:
            member, name = m.group(1).rsplit("/", 1)[-1], "?"
            continue
        m = re.match(r"^[0-9a-f]+ <(.+)>:$", line)
        if m:
            name = m.group(1)
            continue
        m = INSN.match(line)
        if m:
            yield m.group(2), m.group(3), name, member


def check_instructions(instructions):
    problems = {}
    count = 0
    for mnemonic, operands, name, source in instructions:
        count += 1
        kind = allowance(name, source)
        if kind == "simd":
            continue
        bad = None
        if VECTOR_REG.search(operands) or mnemonic in SSE_NO_REG or mnemonic in SSE_ON_MMX:
            bad = "SSE"
        elif kind == "base" and MMX_REG.search(operands):
            bad = "MMX"
        elif (kind == "base" and mnemonic in ("emms", "femms") and not EMMS_HELPER_NAME.search(name)
              and stem(source) != EMMS_HELPER_FILE):
            bad = "MMX"
        if bad:
            problems.setdefault((name, source), []).append("%s %s %s" % (bad, mnemonic, operands))
    if count == 0:
        fail("no instructions found")
    if problems:
        for (name, source), lines in sorted(problems.items()):
            print("check_dll: %s (%s): %s" % (name, source, "; ".join(lines[:3])), file=sys.stderr)
        fail("%d baseline function(s) use instructions beyond their set" % len(problems))
    return count


def add_path_files(command):
    """Adds each path's source file to SIMD_FILES: "mmx" for a path that needs
    MMX, "simd" for one that needs more, nothing for one that needs nothing."""
    # Through a file: under Wine, its helper processes may hold a pipe open.
    try:
        with tempfile.TemporaryFile() as f:
            subprocess.run(shlex.split(command), stdin=subprocess.DEVNULL, stdout=f, stderr=subprocess.DEVNULL,
                           check=True, timeout=600)
            f.seek(0)
            out = f.read().decode("utf-8", "replace")
    except (OSError, subprocess.SubprocessError) as e:
        fail("cannot list the paths with %r: %s" % (command, e))
    rows = [line.rstrip("\r").split("\t") for line in out.splitlines() if line.strip()]
    if not rows or any(len(r) != 4 for r in rows):
        fail("%r printed no path list" % command)
    for name, _label, feature, _runs in rows:
        if feature != "-":
            SIMD_FILES[name.replace("-", "_")] = "mmx" if feature == "mmx" else "simd"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("dll")
    ap.add_argument("--objdump", default="i686-w64-mingw32-objdump")
    ap.add_argument("--export", default="GetFilterTable", help="the one export ('' to skip the check)")
    ap.add_argument("--allow-imports", required=True)
    ap.add_argument("--file-version")
    ap.add_argument("--product-version")
    ap.add_argument("--string", action="append", default=[], metavar="KEY=VALUE")
    ap.add_argument("--symbols-from", metavar="FILE",
                    help="the DLL's symbols, kept beside the build (objcopy --only-keep-debug)")
    ap.add_argument("--code-from", action="append", default=[], metavar="LIBRARY",
                    help="check the instructions of these static libraries instead")
    ap.add_argument("--max-bytes", type=int, help="the largest the DLL may be")
    ap.add_argument("--paths-command", help="command that lists the processing paths (filterhost --list-paths)")
    args = ap.parse_args()
    if args.paths_command:
        add_path_files(args.paths_command)

    try:
        with open(args.dll, "rb") as f:
            data = f.read()
    except OSError as e:
        fail("cannot read %s: %s" % (args.dll, e.strerror))
    if args.max_bytes is not None and len(data) > args.max_bytes:
        fail("%s is %d bytes, more than %d" % (args.dll, len(data), args.max_bytes))
    strings = {}
    for s in args.string:
        if "=" not in s:
            fail("--string wants KEY=VALUE, got %r" % s)
        k, v = s.split("=", 1)
        strings[k] = v

    check_stripped(args.objdump, args.dll, data)
    exports, imports = check_exports_imports(args.objdump, args.dll, args.export,
                                             [a for a in args.allow_imports.split(",") if a])
    if args.file_version or args.product_version or strings:
        check_version(data, args.file_version, args.product_version, strings)
    if is_64_bit(data):
        checked = "64-bit: instruction sets not checked"
    elif args.code_from:
        count = sum(check_instructions(library_instructions(args.objdump, lib)) for lib in args.code_from)
        checked = "%d instructions checked" % count
    elif args.symbols_from:
        count = check_instructions(dll_instructions(args.objdump, args.dll, args.symbols_from, args.export))
        checked = "%d instructions checked" % count
    else:
        fail("give --symbols-from or --code-from: a stripped DLL has no symbols to attribute its code by")
    print("check_dll: %s: export %s, imports %s, %s" % (args.dll, ",".join(exports), ",".join(imports), checked))


if __name__ == "__main__":
    main()
