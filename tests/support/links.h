// Links and other accounts' files, for tests that try the installer on them: symbolic links
// made by Windows, or, under Wine (whose CreateSymbolicLinkW reports success and makes
// nothing), by the system's `ln`; files given to another owner by Windows with the restore
// privilege, or, under Wine (which keeps no owner but the file's Unix uid), by `chown`.
#pragma once

#include <filesystem>

namespace testing_support {

// True when the code runs under Wine.
bool UnderWine();

// Makes `link` a symbolic link to the file `target`; false when no link could be made.
bool MakeSymbolicLink(const std::filesystem::path& link, const std::filesystem::path& target);

// Whether `p` itself is a symbolic link to an existing file (not what it points at).
bool IsSymbolicLink(const std::filesystem::path& p);

// Gives the file `p` to another account: under Wine to Unix uid 4242, which Wine reports as
// S-1-5-7; on Windows to Local Service, when this process may enable the restore privilege.
// False when its owner did not change.
bool GiveToAnotherAccount(const std::filesystem::path& p);

}  // namespace testing_support
