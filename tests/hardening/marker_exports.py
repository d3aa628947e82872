#!/usr/bin/env python3
"""Writes the export side of a planted marker DLL: every export of the system DLL of that name,
by name and by ordinal, each a jump through a slot that the marker's DllMain points at the same
export of the real DLL in System32 (see marker_dll.cpp). A program that imports the name then
starts and works with the planted copy in its place. The export list is read with objdump from
Wine's own build of the DLL; a name Wine does not ship gets a DLL without exports.

    marker_exports.py OBJDUMP NAME WINE_DLL_DIR OUT.def OUT.cpp
"""
import os
import re
import subprocess
import sys


def exports(objdump, dll):
    """(ordinal, name or None) of every entry of the DLL's export address table."""
    text = subprocess.run([objdump, "-p", dll], check=True, capture_output=True,
                          text=True).stdout
    entries = {}  # table index -> ordinal
    names = {}  # table index -> name
    section = None
    for line in text.splitlines():
        if line.startswith("Export Address Table -- Ordinal Base"):
            section = "addresses"
            continue
        if line.startswith("[Ordinal/Name Pointer] Table"):
            section = "names"
            continue
        if not line.strip():
            section = None
            continue
        if section == "addresses":
            m = re.match(r"\s*\[\s*(\d+)\] \+base\[\s*(\d+)\] ([0-9a-f]+) ", line)
            if m and int(m.group(3), 16) != 0:
                entries[int(m.group(1))] = int(m.group(2))
        elif section == "names":
            m = re.match(r"\s*\[\s*(\d+)\] (\S+)", line)
            if m:
                names[int(m.group(1))] = m.group(2)
    return [(ordinal, names.get(index)) for index, ordinal in sorted(entries.items())]


def main():
    objdump, name, wine_dir, out_def, out_cpp = sys.argv[1:6]
    dll = os.path.join(wine_dir, name + ".dll")
    table = exports(objdump, dll) if wine_dir and os.path.isfile(dll) else []

    lines = [f'LIBRARY "{name}.dll"', "EXPORTS"]
    for i, (ordinal, export) in enumerate(table):
        if export:
            lines.append(f"  {export}=marker_jump_{i} @{ordinal}")
        else:
            lines.append(f"  marker_ordinal_{ordinal}=marker_jump_{i} @{ordinal} NONAME")
    with open(out_def, "w", encoding="ascii") as f:
        f.write("\n".join(lines) + "\n")

    count = len(table)
    size = max(count, 1)
    rows = ",\n".join(
        f'    {{{"nullptr" if export is None else chr(34) + export + chr(34)}, {ordinal}}}'
        for ordinal, export in table) or "    {nullptr, 0}"
    slots = ", ".join(["reinterpret_cast<void*>(&MarkerStub)"] * size)
    jumps = "".join(f'    ".globl marker_jump_{i}\\n"\n'
                    f'    "marker_jump_{i}: jmp *marker_slots+{8 * i}(%rip)\\n"\n'
                    for i in range(count))
    with open(out_cpp, "w", encoding="ascii") as f:
        f.write(f"""// Written by marker_exports.py: the exports of the planted {name}.dll.
#include "marker_table.h"

extern "C" {{
const unsigned marker_export_count = {count};
const MarkerExport marker_exports[{size}] = {{
{rows}
}};
void* marker_slots[{size}] = {{{slots}}};
}}

__asm__(".text\\n"
{jumps}    ".p2align 4\\n");
""")


if __name__ == "__main__":
    main()
