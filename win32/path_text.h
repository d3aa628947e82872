// Windows paths as text: joined and split without asking the file system. Only the backslash
// separates; a forward slash is an ordinary character here.
#pragma once

#include <string>
#include <string_view>

// folder + "\" + name; no "\" is added when the folder is empty or already ends with one.
std::wstring JoinPath(std::wstring folder, std::wstring_view name);

// A path's folder and last name, split at its last backslash past the first character ("C:\a"
// is "C:" and "a"). Both empty when there is no such backslash.
struct PathParts {
    std::wstring_view folder;
    std::wstring_view name;
};
PathParts SplitPath(std::wstring_view path);

// A file name without its extension: up to its last full stop, when one stands past the first
// character (".setup" stays whole).
std::wstring_view TitleOf(std::wstring_view name);

// "C:\dir\" names the folder "C:\dir"; a root ("C:\", "\") and "\\" keep their backslash, since
// without it "C:" would be another folder.
std::wstring WithoutTrailingSeparator(std::wstring folder);
