#!/usr/bin/env python3
"""Compares two PE files part by part, to tell where two builds of one commit differ.

  pe_compare.py A B      exit 0 when the files are identical; otherwise name the header
                         fields, sections and trailing data (symbol table, signature) that
                         differ, and exit 1
  pe_compare.py stamp F  print the COFF header's time stamp (seconds since 1970)
"""
import struct
import sys


class PeFile:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        d = self.data
        if d[:2] != b"MZ":
            raise ValueError(f"{path}: no MZ header")
        (pe,) = struct.unpack_from("<I", d, 0x3C)
        if d[pe:pe + 4] != b"PE\0\0":
            raise ValueError(f"{path}: no PE signature")
        coff = pe + 4
        (self.machine, count, self.stamp, symtab, nsyms, opt_size, self.characteristics) = \
            struct.unpack_from("<HHIIIHH", d, coff)
        opt = coff + 20
        (magic,) = struct.unpack_from("<H", d, opt)
        plus = magic == 0x20B
        self.plus = plus
        (self.dll_characteristics,) = struct.unpack_from("<H", d, opt + 70)
        self.fields = {
            "TimeDateStamp": self.stamp,
            "PointerToSymbolTable": symtab,
            "NumberOfSymbols": nsyms,
            "SizeOfImage": struct.unpack_from("<I", d, opt + 56)[0],
            "CheckSum": struct.unpack_from("<I", d, opt + 64)[0],
        }
        dirs = opt + (112 if plus else 96)
        names = ["Export", "Import", "Resource", "Exception", "Certificate", "BaseReloc",
                 "Debug"]
        for i, name in enumerate(names):
            rva, size = struct.unpack_from("<II", d, dirs + 8 * i)
            self.fields[f"{name} directory"] = (rva, size)
        self.sections = []
        table = opt + opt_size
        end_of_sections = table + 40 * count
        for i in range(count):
            raw = d[table + 40 * i:table + 40 * (i + 1)]
            name = raw[:8].rstrip(b"\0").decode("ascii", "replace")
            if name.startswith("/") and symtab:
                # A long name: an offset into the string table after the symbols.
                strings = symtab + 18 * nsyms
                start = strings + int(name[1:])
                name = d[start:d.index(b"\0", start)].decode("ascii", "replace")
            vsize, vaddr, rsize, rptr = struct.unpack_from("<IIII", raw, 8)
            self.sections.append((name, rptr, rsize))
            end_of_sections = max(end_of_sections, rptr + rsize)
        self.headers = (0, struct.unpack_from("<I", d, opt + 60)[0])
        self.tail = (end_of_sections, len(d) - end_of_sections)

    def part(self, span):
        offset, size = span
        return self.data[offset:offset + size]


def describe(a, b, what):
    if a == b:
        return None
    if len(a) != len(b):
        return f"{what}: {len(a)} vs {len(b)} bytes"
    diffs = [i for i in range(len(a)) if a[i] != b[i]]
    return f"{what}: {len(diffs)} of {len(a)} bytes differ, the first at offset {diffs[0]:#x}"


def compare(path_a, path_b):
    a, b = PeFile(path_a), PeFile(path_b)
    if a.data == b.data:
        print(f"identical: {len(a.data)} bytes")
        return 0
    found = []
    for field, value in a.fields.items():
        other = b.fields.get(field)
        if value != other:
            found.append(f"header field {field}: {value} vs {other}")
    note = describe(a.part(a.headers), b.part(b.headers), "headers")
    if note:
        found.append(note)
    names_a = [s[0] for s in a.sections]
    names_b = [s[0] for s in b.sections]
    if names_a != names_b:
        found.append(f"section lists: {names_a} vs {names_b}")
    same = []
    for (name, *span_a), (_, *span_b) in zip(a.sections, b.sections):
        note = describe(a.part(span_a), b.part(span_b), f"section {name}")
        if note:
            found.append(note)
        else:
            same.append(name)
    note = describe(a.part(a.tail), b.part(b.tail),
                    "data after the sections (symbol table, signature)")
    if note:
        found.append(note)
    print(f"{path_a} and {path_b} differ:")
    for line in found:
        print(f"  {line}")
    if same:
        print(f"  same: {' '.join(same)}")
    return 1


def main(argv):
    if len(argv) == 3 and argv[1] == "stamp":
        print(PeFile(argv[2]).stamp)
        return 0
    if len(argv) == 3:
        return compare(argv[1], argv[2])
    print(__doc__.strip(), file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
