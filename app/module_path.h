// How the installer splits its own file path.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "framework/text.h"

namespace app {

struct ModulePathParts {
    CString path;   // the text up to the buffer's first zero unit
    CString dir;    // up to, not including, the last backslash
    CString name;   // after the last backslash
    CString title;  // the name without its last extension
};

// Splits what GetModuleFileNameW left in `buffer` (`capacity` units, zero-filled beforehand)
// with its result `length`. The last backslash at a position from length - 1 down to 1 splits
// (position 0 never does, and a forward slash is an ordinary character); with none, only `path`
// is filled. A name whose only full stop is its first unit is its own title.
ModulePathParts SplitModulePathText(const wchar_t* buffer, std::size_t capacity, DWORD length);

// The longest path Windows takes, in UTF-16 units with the terminator.
inline constexpr DWORD kLongestPath = 32768;

// The whole of a path that `read` gives as GetModuleFileNameW does: it fills at most `size`
// units of the buffer and returns the length, `size` itself when the path was cut to fit, 0 on
// failure. Read again into larger buffers while it is cut, so an installer deeper than MAX_PATH
// still knows its real folder; empty when it fails or does not fit in kLongestPath.
template <typename Read>
CString ReadWholePath(Read read) {
    std::vector<wchar_t> buffer;
    for (DWORD size = MAX_PATH;; size = std::min(size * 2, kLongestPath)) {
        buffer.assign(size, L'\0');
        const DWORD length = read(buffer.data(), size);
        if (length == 0) {
            return {};
        }
        if (length < size) {
            return CString(buffer.data(), static_cast<int>(length));
        }
        if (size == kLongestPath) {
            return {};
        }
    }
}

}  // namespace app
