#!/usr/bin/env python3
"""Reads the manifest out of a built exe (its RT_MANIFEST resource 1) and checks each entry
Windows reads from it, in the namespace Windows reads it from (an element in another namespace
is ignored there without a word):

- per-monitor v2 DPI awareness first, system awareness after it, and the system-aware dpiAware
  element that Windows before 10 1607 reads alone;
- long paths;
- supportedOS for Windows 7, 8, 8.1 and 10/11 (Microsoft's GUIDs);
- asInvoker, and common controls 6.

    manifest_check.py EXE
"""
import os
import struct
import sys
import xml.etree.ElementTree as ET

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from pe_compare import PeFile  # noqa: E402

ASM_V1 = "urn:schemas-microsoft-com:asm.v1"
ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
COMPAT = "urn:schemas-microsoft-com:compatibility.v1"
WS_2005 = "http://schemas.microsoft.com/SMI/2005/WindowsSettings"
WS_2016 = "http://schemas.microsoft.com/SMI/2016/WindowsSettings"
SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "Windows 7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "Windows 8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "Windows 8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "Windows 10 and 11",
}
RT_MANIFEST = 24

failures = []


def check(ok, what, detail=""):
    print(("ok   " if ok else "FAIL ") + what + (f" ({detail})" if detail else ""))
    if not ok:
        failures.append(what)


def section_table(d):
    """(virtual address, virtual size, file offset) of each section."""
    (pe,) = struct.unpack_from("<I", d, 0x3C)
    (count,) = struct.unpack_from("<H", d, pe + 6)
    (opt_size,) = struct.unpack_from("<H", d, pe + 20)
    table = pe + 24 + opt_size
    out = []
    for i in range(count):
        vsize, vaddr, _, rptr = struct.unpack_from("<IIII", d, table + 40 * i + 8)
        out.append((vaddr, vsize, rptr))
    return out


def file_offset(sections, rva):
    for vaddr, vsize, rptr in sections:
        if vaddr <= rva < vaddr + vsize:
            return rptr + rva - vaddr
    raise ValueError(f"RVA {rva:#x} lies in no section")


def manifest_bytes(path):
    pe = PeFile(path)
    d = pe.data
    sections = section_table(d)
    root_rva, _ = pe.fields["Resource directory"]
    root = file_offset(sections, root_rva)

    def entries(directory):
        named, ids = struct.unpack_from("<HH", d, directory + 12)
        for i in range(named + ids):
            ident, target = struct.unpack_from("<II", d, directory + 16 + 8 * i)
            yield ident, target

    def find(directory, ident=None):
        for found, target in entries(directory):
            if ident is None or found == ident:
                return target
        raise ValueError(f"no resource entry {ident}")

    # Three levels below the root, each offset from the root: type, name, language.
    names = root + (find(root, RT_MANIFEST) & 0x7FFFFFFF)
    langs = root + (find(names, 1) & 0x7FFFFFFF)
    leaf = root + find(langs)
    data_rva, size = struct.unpack_from("<II", d, leaf)
    start = file_offset(sections, data_rva)
    return d[start:start + size]


def main(argv):
    if len(argv) != 2:
        print(__doc__)
        return 2
    raw = manifest_bytes(argv[1])
    check(raw.startswith(b"\xef\xbb\xbf"), "the manifest is UTF-8 with a byte-order mark")
    root = ET.fromstring(raw.decode("utf-8-sig"))
    check(root.tag == f"{{{ASM_V1}}}assembly", "the root is asm.v1's assembly", root.tag)

    settings = root.find(f"{{{ASM_V3}}}application/{{{ASM_V3}}}windowsSettings")
    check(settings is not None, "asm.v3 application/windowsSettings is there")
    settings = settings if settings is not None else ET.Element("none")

    def setting(ns, name):
        found = settings.find(f"{{{ns}}}{name}")
        return None if found is None else (found.text or "").strip()

    awareness = setting(WS_2016, "dpiAwareness")
    listed = [v.strip().lower() for v in (awareness or "").split(",")]
    check(listed[:1] == ["permonitorv2"], "dpiAwareness (2016 namespace) puts PerMonitorV2 first",
          awareness or "absent")
    check("system" in listed and "permonitor" not in listed,
          "its fallback is system awareness, not per-monitor v1", awareness or "absent")
    check(setting(WS_2005, "dpiAware") == "true",
          "dpiAware (2005 namespace) is true: system aware where dpiAwareness is unknown",
          setting(WS_2005, "dpiAware") or "absent")
    check(setting(WS_2016, "longPathAware") == "true", "longPathAware (2016 namespace) is true",
          setting(WS_2016, "longPathAware") or "absent")
    for ns, name in ((WS_2016, "dpiAware"), (WS_2005, "dpiAwareness"), (WS_2005, "longPathAware")):
        check(setting(ns, name) is None, f"no {name} in the namespace Windows ignores it in")

    ids = [e.get("Id", "").lower() for e in
           root.findall(f"{{{COMPAT}}}compatibility/{{{COMPAT}}}application/{{{COMPAT}}}supportedOS")]
    for guid, version in SUPPORTED_OS.items():
        check(guid in ids, f"supportedOS {version}", guid)
    check(len(ids) == len(set(ids)) and set(ids) <= set(SUPPORTED_OS),
          "no other or repeated supportedOS", " ".join(ids))

    level = root.find(f"{{{ASM_V3}}}trustInfo/{{{ASM_V3}}}security/"
                      f"{{{ASM_V3}}}requestedPrivileges/{{{ASM_V3}}}requestedExecutionLevel")
    check(level is not None and level.get("level") == "asInvoker", "asInvoker")
    controls = root.find(f"{{{ASM_V1}}}dependency/{{{ASM_V1}}}dependentAssembly/"
                         f"{{{ASM_V1}}}assemblyIdentity")
    check(controls is not None and controls.get("name") == "Microsoft.Windows.Common-Controls" and
          controls.get("version") == "6.0.0.0", "common controls 6")

    print(f"manifest: {0 if failures else 1} passed, {1 if failures else 0} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
