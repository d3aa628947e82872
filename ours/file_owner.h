// Whose a file is: its owner against the owners this process's own new files get, so that the
// settling of an interrupted commit acts only on what this user's installer made, and the
// journal it acts on is writable by those owners alone.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "win32/scoped_win.h"

namespace ours {

enum class Owner { kOurs, kOther, kUnknown };

// The Administrators group as a SID string: the owner an elevated run gives its new files, since
// that is an elevated token's default owner.
inline constexpr wchar_t kAdministratorsSid[] = L"S-1-5-32-544";

// Reads the owner of the file behind `file` (opened with READ_CONTROL) into `sid` (empty when
// it has none); ERROR_SUCCESS, or why it cannot be read.
using ReadOwnerFn = DWORD (*)(HANDLE file, std::vector<unsigned char>& sid);
// The file system's answer (GetSecurityInfo).
DWORD ReadFileOwner(HANDLE file, std::vector<unsigned char>& sid);

// The owners a new file of this process gets, read once from its token.
// On Windows that is the token's default owner (TokenOwner): the user, or Administrators in an
// elevated run, so an elevated run settles its own journals. The token's user counts too: a
// file it owns was made by this user's own unelevated run. Another account can give a file
// neither owner without the restore privilege, which administrators and backup operators hold.
// Wine 8 keeps no owner of a file: it reports the token's user (S-1-5-21-0-0-0-1000) for a file
// of the process's Unix uid and Anonymous Logon (S-1-5-7) for a file of any other uid, whatever
// was set on it (it keeps no security descriptor of its own), while its TokenOwner is the
// token's primary group (S-1-5-21-0-0-0-513), which owns no file. There the token's user is
// what tells our files from another account's.
class FileOwners {
  public:
    FileOwners();
    // Given owners instead of the token's (SIDs as SID strings; both must be valid) and the way
    // files' owners are read, so that a test can be another run: an elevated one is
    // (kAdministratorsSid, its user), an unelevated one (its user, its user).
    FileOwners(const wchar_t* owner, const wchar_t* user, ReadOwnerFn read);

    // Whether the file behind `file` (opened with READ_CONTROL) is ours. `owner` receives its
    // owner as a SID string ("none" when it has none, as on a file system without security).
    // kUnknown, with the reason in GetLastError(), when the owner or the token cannot be read.
    Owner Of(HANDLE file, std::wstring& owner) const;

    // A security descriptor whose DACL, not inherited, gives full access to our owners alone;
    // empty when it cannot be made.
    win::LocalMemory OwnersOnly() const;

  private:
    std::vector<unsigned char> owner_;  // TokenOwner's SID
    std::vector<unsigned char> user_;   // TokenUser's SID
    DWORD error_ = ERROR_SUCCESS;       // why the token could not be read
    ReadOwnerFn read_ = ReadFileOwner;
};

}  // namespace ours
