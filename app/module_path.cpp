#include "app/module_path.h"

#include <cwchar>
#include <string_view>

#include "win32/path_text.h"

namespace app {

namespace {

// Module paths are at most kLongestPath units, so every length fits an int.
CString Text(std::wstring_view text) {
    return CString(text.data(), static_cast<int>(text.size()));
}

}  // namespace

ModulePathParts SplitModulePathText(const wchar_t* buffer, std::size_t capacity, DWORD length) {
    ModulePathParts parts;
    // A path that fills the buffer may come without a terminator.
    const std::wstring_view text(buffer, wcsnlen(buffer, capacity));
    parts.path = Text(text);
    // Only as far as the call reported is searched for the separator.
    const PathParts split = SplitPath(text.substr(0, std::min<std::size_t>(length, text.size())));
    if (split.folder.empty()) {
        return parts;
    }
    const std::wstring_view name = text.substr(split.folder.size() + 1);
    parts.dir = Text(split.folder);
    parts.name = Text(name);
    parts.title = Text(TitleOf(name));
    return parts;
}

}  // namespace app
