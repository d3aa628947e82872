// Links for tests that try the installer on them: symbolic links made by Windows, or, under
// Wine (whose CreateSymbolicLinkW reports success and makes nothing), by the system's `ln`.
#pragma once

#include <filesystem>

namespace testing_support {

// True when the code runs under Wine.
bool UnderWine();

// Makes `link` a symbolic link to the file `target`; false when no link could be made.
bool MakeSymbolicLink(const std::filesystem::path& link, const std::filesystem::path& target);

// Whether `p` itself is a symbolic link to an existing file (not what it points at).
bool IsSymbolicLink(const std::filesystem::path& p);

}  // namespace testing_support
