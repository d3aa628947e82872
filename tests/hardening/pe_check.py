#!/usr/bin/env python3
"""Reads the shipped exe's PE header and code and checks its hardening:

- DllCharacteristics has DYNAMIC_BASE, HIGH_ENTROPY_VA, NX_COMPAT and TERMINAL_SERVER_AWARE,
  and base relocations are present (without them DYNAMIC_BASE cannot move the image);
- no .debug_* section and no COFF symbol table: both live in the separate debug file, which the
  exe names in .gnu_debuglink with that file's CRC;
- the stack protector is in: through the debug file's symbols, the guard and its failure
  handler are linked, the fortified copies are linked, and our own code (a function with a
  local buffer) checks the guard before it returns.

    pe_check.py OBJDUMP NM EXE
"""
import os
import re
import struct
import subprocess
import sys
import zlib

# The PE reader of tools/pe_compare.py; no byte-code cache in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from pe_compare import PeFile  # noqa: E402

DYNAMIC_BASE = 0x0040
HIGH_ENTROPY_VA = 0x0020
NX_COMPAT = 0x0100
TERMINAL_SERVER_AWARE = 0x8000
RELOCS_STRIPPED = 0x0001
# A function of ours with a local array, so -fstack-protector-strong must guard it.
GUARDED_FUNCTION = "_ZN16CtovekinstallApp15SplitModulePathEv"

failures = []


def check(ok, what, detail=""):
    print(("ok   " if ok else "FAIL ") + what + (f" ({detail})" if detail else ""))
    if not ok:
        failures.append(what)


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def section_names(objdump, exe):
    names = []
    for line in run(objdump, "-h", exe).splitlines():
        m = re.match(r"\s*\d+\s+(\S+)\s+[0-9a-f]+\s", line)
        if m:
            names.append(m.group(1))
    return names


def debuglink(objdump, exe):
    """(file name, CRC) from the exe's .gnu_debuglink section, or None."""
    raw = bytearray()
    for line in run(objdump, "-s", "-j", ".gnu_debuglink", exe).splitlines():
        m = re.match(r"\s*[0-9a-f]+ ((?:[0-9a-f]{2,8} ?){1,4})", line)
        if m:
            raw += bytes.fromhex(m.group(1).replace(" ", ""))
    if not raw:
        return None
    name = raw[:raw.index(0)].decode()
    (crc,) = struct.unpack_from("<I", raw, len(raw) - 4)
    return name, crc


def symbols(nm, path):
    """name -> (address, type) of every symbol in the file."""
    table = {}
    for line in run(nm, path).splitlines():
        parts = line.split()
        if len(parts) == 3:
            table.setdefault(parts[2], (int(parts[0], 16), parts[1]))
    return table


def function_end(table, start):
    later = [a for a, t in table.values() if a > start and t in "Tt"]
    return min(later) if later else start + 0x1000


def main():
    objdump, nm, exe = sys.argv[1:4]
    pe = PeFile(exe)
    if not pe.plus:
        sys.exit("not a PE32+ image")
    dc = pe.dll_characteristics
    print(f"DllCharacteristics 0x{dc:04x}, {len(pe.data)} bytes")
    for bit, name in ((DYNAMIC_BASE, "DYNAMIC_BASE"), (HIGH_ENTROPY_VA, "HIGH_ENTROPY_VA"),
                      (NX_COMPAT, "NX_COMPAT"), (TERMINAL_SERVER_AWARE, "TERMINAL_SERVER_AWARE")):
        check(dc & bit, name)
    reloc_size = pe.fields["BaseReloc directory"][1]
    check(reloc_size > 0 and not pe.characteristics & RELOCS_STRIPPED,
          "base relocations present", f"{reloc_size} bytes")

    names = section_names(objdump, exe)
    debug_sections = [n for n in names if n.startswith(".debug")]
    check(not debug_sections, "no .debug_* section", " ".join(debug_sections))
    symbols_left = pe.fields["NumberOfSymbols"]
    check(symbols_left == 0, "no COFF symbol table", f"{symbols_left} symbols")

    link = debuglink(objdump, exe) if ".gnu_debuglink" in names else None
    check(link is not None, "the exe names its debug file")
    if link is None:
        return
    debug = os.path.join(os.path.dirname(exe), link[0])
    check(os.path.isfile(debug), "the debug file lies beside the exe", link[0])
    if not os.path.isfile(debug):
        return
    crc = zlib.crc32(open(debug, "rb").read())
    check(crc == link[1], "the debug file is the one this exe was linked with",
          f"CRC {crc:08x}, named {link[1]:08x}")

    table = symbols(nm, debug)
    check(table.get("__stack_chk_guard", (0, ""))[1] in ("B", "D"), "stack guard linked")
    check(table.get("__stack_chk_fail", (0, ""))[1] == "T", "stack check failure handler linked")
    fortified = sorted(n for n in table if re.fullmatch(r"__\w+_chk", n))
    check(bool(fortified), "fortified copies linked", " ".join(fortified))

    # The guard is read through the .refptr indirection of this target's code model.
    guard_refs = {a for n, (a, _) in table.items()
                  if n in ("__stack_chk_guard", ".refptr.__stack_chk_guard")}
    fail = table.get("__stack_chk_fail", (None, ""))[0]
    start = table.get(GUARDED_FUNCTION, (None, ""))[0]
    check(start is not None, "our guarded function is in the symbols", GUARDED_FUNCTION)
    if start is None:
        return
    code = run(objdump, "-d", f"--start-address={start:#x}",
               f"--stop-address={function_end(table, start):#x}", exe)
    targets = {int(t, 16) for t in re.findall(r"# (?:0x)?([0-9a-f]{6,})", code)}
    calls = {int(t, 16) for t in re.findall(r"call\s+(?:0x)?([0-9a-f]+)", code)}
    check(bool(targets & guard_refs) and fail in calls,
          "our code checks the guard before returning", GUARDED_FUNCTION)

    everywhere = run(objdump, "-d", exe)
    readers = sum(1 for t in re.findall(r"# (?:0x)?([0-9a-f]{6,})", everywhere)
                  if int(t, 16) in guard_refs)
    print(f"guard reads in the exe: {readers}")


if __name__ == "__main__":
    main()
    if failures:
        print(f"{len(failures)} failed")
        sys.exit(1)
