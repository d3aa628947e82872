// Lengths past what one Win32 call takes. WriteFile and BCryptHashData count in 32 bits, so a
// longer buffer goes in pieces; and WriteFile may write less than it was given, so a write
// goes on from where the last one stopped.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstddef>

namespace win {

// The most one call is given: well inside a DWORD or ULONG.
inline constexpr std::size_t kMaxPiece = std::size_t{1} << 30;

// Calls `take(at, n)` over [data, data + len), each n at most kMaxPiece, from where the last
// call stopped. `take` returns how many bytes it used, 0 for a failure, which ends the loop
// with false.
template <typename Take>
bool InPieces(const void* data, std::size_t len, Take take) {
    const auto* at = static_cast<const unsigned char*>(data);
    while (len > 0) {
        const auto piece = static_cast<DWORD>(std::min(len, kMaxPiece));
        const DWORD used = take(at, piece);
        if (used == 0 || used > piece) {
            return false;
        }
        at += used;
        len -= used;
    }
    return true;
}

// Writes all of [data, data + len) at the file's pointer.
inline bool WriteAll(HANDLE file, const void* data, std::size_t len) {
    return InPieces(data, len, [file](const unsigned char* at, DWORD n) -> DWORD {
        DWORD written = 0;
        return WriteFile(file, at, n, &written, nullptr) ? written : 0;
    });
}

}  // namespace win
