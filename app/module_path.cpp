#include "app/module_path.h"

#include <algorithm>
#include <cwchar>

namespace app {

ModulePathParts SplitModulePathText(const wchar_t* buffer, std::size_t capacity, DWORD length) {
    ModulePathParts parts;
    // A path that fills the buffer may come without a terminator.
    const std::size_t textLength = wcsnlen(buffer, capacity);
    parts.path = CString(buffer, static_cast<int>(textLength));

    const auto end = static_cast<int>(std::min<std::size_t>(length, textLength));
    int at = -1;
    for (int i = end - 1; i >= 1; --i) {
        if (buffer[i] == L'\\') {
            at = i;
            break;
        }
    }
    if (at < 0) {
        return parts;
    }
    parts.dir = parts.path.Left(at);
    parts.name = parts.path.Mid(at + 1);
    const int dot = parts.name.ReverseFind(L'.');
    parts.title = dot > 0 ? parts.name.Left(dot) : parts.name;
    return parts;
}

}  // namespace app
