#include "ours/file_owner.h"

#include <aclapi.h>
#include <sddl.h>

namespace ours {

namespace {

std::vector<unsigned char> CopyOf(PSID sid) {
    std::vector<unsigned char> copy(GetLengthSid(sid));
    if (!CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid)) {
        return {};
    }
    return copy;
}

// The SID a token holds as `kind` (TokenOwner or TokenUser), copied out; empty on failure,
// with the reason in GetLastError().
std::vector<unsigned char> TokenSid(HANDLE token, TOKEN_INFORMATION_CLASS kind) {
    DWORD needed = 0;
    GetTokenInformation(token, kind, nullptr, 0, &needed);
    if (needed == 0) {
        return {};
    }
    std::vector<unsigned char> info(needed);
    if (!GetTokenInformation(token, kind, info.data(), needed, &needed)) {
        return {};
    }
    const PSID sid = kind == TokenOwner ? reinterpret_cast<TOKEN_OWNER*>(info.data())->Owner
                                        : reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
    return CopyOf(sid);
}

// The SID written as `text`; empty when it is none.
std::vector<unsigned char> SidFromText(const wchar_t* text) {
    PSID sid = nullptr;
    if (!ConvertStringSidToSidW(text, &sid)) {
        return {};
    }
    const win::LocalMemory held(sid);
    return CopyOf(sid);
}

std::wstring SidText(PSID sid) {
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) {
        return L"?";
    }
    const win::LocalText owned(text);
    return owned.get();
}

}  // namespace

DWORD ReadFileOwner(HANDLE file, std::vector<unsigned char>& sid) {
    sid.clear();
    PSID found = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD error = GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &found,
                                        nullptr, nullptr, nullptr, &descriptor);
    const win::LocalMemory held(descriptor);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    if (found != nullptr) {
        sid = CopyOf(found);
    }
    return ERROR_SUCCESS;
}

FileOwners::FileOwners(const wchar_t* owner, const wchar_t* user, ReadOwnerFn read)
    : owner_(SidFromText(owner)), user_(SidFromText(user)), read_(read) {
    if (owner_.empty() || user_.empty()) {
        owner_.clear();
        error_ = ERROR_INVALID_SID;
    }
}

FileOwners::FileOwners() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        error_ = GetLastError();
        return;
    }
    const win::UniqueHandle held(token);
    owner_ = TokenSid(token, TokenOwner);
    user_ = owner_.empty() ? std::vector<unsigned char>() : TokenSid(token, TokenUser);
    if (user_.empty()) {
        error_ = GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_INVALID_SID;
        owner_.clear();
    }
}

Owner FileOwners::Of(HANDLE file, std::wstring& owner) const {
    owner.clear();
    if (owner_.empty()) {
        SetLastError(error_);
        return Owner::kUnknown;
    }
    std::vector<unsigned char> found;
    if (const DWORD error = read_(file, found); error != ERROR_SUCCESS) {
        SetLastError(error);
        return Owner::kUnknown;
    }
    if (found.empty()) {
        owner = L"none";
        return Owner::kOther;
    }
    if (found == owner_ || found == user_) {
        return Owner::kOurs;
    }
    owner = SidText(found.data());
    return Owner::kOther;
}

win::LocalMemory FileOwners::OwnersOnly() const {
    if (owner_.empty()) {
        return {};
    }
    auto* const ownerSid = const_cast<unsigned char*>(owner_.data());
    auto* const userSid = const_cast<unsigned char*>(user_.data());
    // "P": nothing inherited from the folder, where another account may hold write access.
    const std::wstring text =
        L"D:P(A;;FA;;;" + SidText(ownerSid) + L")(A;;FA;;;" + SidText(userSid) + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
        return {};
    }
    return win::LocalMemory(descriptor);
}

}  // namespace ours
