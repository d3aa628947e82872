// Lengths past what one Win32 call takes. WriteFile and BCryptHashData count in 32 bits, so a
// longer buffer goes in pieces; and WriteFile may write less than it was given, so a write
// goes on from where the last one stopped.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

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

// A file offset as ReadFile and WriteFile take it. On a handle opened without
// FILE_FLAG_OVERLAPPED the call still returns only once done, and moves the file pointer too.
inline OVERLAPPED AtOffset(std::int64_t offset) {
    OVERLAPPED at{};
    const auto bits = static_cast<std::uint64_t>(offset);
    at.Offset = static_cast<DWORD>(bits & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(bits >> 32);
    return at;
}

// Writes all of [data, data + len) from `offset` on, whatever the file pointer: several
// threads may write through one handle at once, each at its own offsets.
inline bool WriteAllAt(HANDLE file, std::int64_t offset, const void* data, std::size_t len) {
    return InPieces(data, len, [file, &offset](const unsigned char* at, DWORD n) -> DWORD {
        OVERLAPPED where = AtOffset(offset);
        DWORD written = 0;
        if (!WriteFile(file, at, n, &written, &where)) {
            return 0;
        }
        offset += written;
        return written;
    });
}

}  // namespace win
