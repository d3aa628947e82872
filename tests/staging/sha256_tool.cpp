// sha256_file PATH...: prints the lower-case SHA-256 of each file, one line each, or
// "unreadable"; the exit code is 1 when any file could not be read.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>

#include "staging/sha256.h"

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr) {
        return 2;
    }
    int rc = 0;
    for (int i = 1; i < argc; ++i) {
        const auto digest = staging::Sha256OfFile(argv[i]);
        std::printf("%s\n", digest ? staging::Sha256Hex(*digest).c_str() : "unreadable");
        rc = digest ? rc : 1;
    }
    LocalFree(argv);
    return rc;
}
