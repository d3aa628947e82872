// The export table of a planted marker DLL, written per DLL name by marker_exports.py.
#pragma once

extern "C" {

struct MarkerExport {
    const char* name;  // null: exported by ordinal only
    unsigned ordinal;
};

// Export i jumps through marker_slots[i]: MarkerStub until DllMain points it at the real DLL.
extern const unsigned marker_export_count;
extern const MarkerExport marker_exports[];
extern void* marker_slots[];

// Does nothing and returns 0. Under the x64 calling convention the caller owns its arguments,
// so one function stands in for any signature.
unsigned long long MarkerStub();
}
