#include "win32/path_text.h"

std::wstring JoinPath(std::wstring folder, std::wstring_view name) {
    if (!folder.empty() && folder.back() != L'\\') {
        folder.push_back(L'\\');
    }
    folder += name;
    return folder;
}

PathParts SplitPath(std::wstring_view path) {
    const std::size_t at = path.rfind(L'\\');
    if (at == std::wstring_view::npos || at == 0) {
        return {};
    }
    return {path.substr(0, at), path.substr(at + 1)};
}

std::wstring_view TitleOf(std::wstring_view name) {
    const std::size_t dot = name.rfind(L'.');
    return dot == std::wstring_view::npos || dot == 0 ? name : name.substr(0, dot);
}

std::wstring WithoutTrailingSeparator(std::wstring folder) {
    const std::size_t n = folder.size();
    if (n > 1 && folder[n - 1] == L'\\' && folder[n - 2] != L':' && folder[n - 2] != L'\\') {
        folder.pop_back();
    }
    return folder;
}
