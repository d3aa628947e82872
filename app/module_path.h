// How the installer splits its own file path.
#pragma once

#include <windows.h>

#include <cstddef>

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

}  // namespace app
