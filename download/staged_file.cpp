#include "download/staged_file.h"

#include <algorithm>
#include <cwchar>
#include <memory>
#include <new>

#include "download/path_text.h"
#include "win32/file_write.h"

namespace {

// Held while a staged file is created and marked, or a commit runs, so CloseStaging never
// finds either half done.
SRWLOCK g_stagingGate = SRWLOCK_INIT;
bool g_stagingClosed = false;

}  // namespace

// Windows refuses a name whose delete is still pending (a staged file of an earlier process
// with the same id that a scanner still reads) with access denied: that name is taken too. In
// a folder we cannot write, every name fails the same way and the attempts run out.
bool IsNameTaken(DWORD error) {
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ||
           error == ERROR_ACCESS_DENIED;
}

std::wstring TaggedName(const std::wstring& name, DWORD pid, unsigned attempt,
                        const wchar_t* suffix) {
    wchar_t tag[32];
    std::swprintf(tag, 32, L".%lx-%u", static_cast<unsigned long>(pid), attempt);
    return name + tag + suffix;
}

std::wstring StagingName(const std::wstring& name, unsigned attempt) {
    return TaggedName(name, GetCurrentProcessId(), attempt, L".part");
}

std::wstring BackupName(const std::wstring& name, unsigned attempt) {
    return TaggedName(name, GetCurrentProcessId(), attempt, L".old");
}

bool IsPassingLock(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

bool RenameByHandle(HANDLE file, const std::wstring& target, bool replace) {
    const std::size_t nameBytes = target.size() * sizeof(wchar_t);
    const std::size_t size = sizeof(FILE_RENAME_INFO) + nameBytes;
    const std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[size]());
    if (!buffer) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.get());
    info->ReplaceIfExists = replace ? TRUE : FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(nameBytes);
    std::copy(target.begin(), target.end(), info->FileName);  // the buffer's zeros end it
    return SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(size)) != 0;
}

bool SetDeleteOnClose(HANDLE file, bool deleteIt) {
    FILE_DISPOSITION_INFO info{};
    info.DeleteFile = deleteIt ? TRUE : FALSE;
    return SetFileInformationByHandle(file, FileDispositionInfo, &info, sizeof info) != 0;
}

NewFile CreateMarkedFile(const std::wstring& path, win::UniqueHandle& file) {
    file.reset(CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        return IsNameTaken(GetLastError()) ? NewFile::kTaken : NewFile::kFailed;
    }
    if (!SetDeleteOnClose(file.get(), true)) {
        // Ours, made a moment ago: take it away by name rather than leave it.
        file.reset();
        DeleteFileW(path.c_str());
        return NewFile::kFailed;
    }
    return NewFile::kMade;
}

void CloseStaging() {
    const win::ExclusiveLock hold(g_stagingGate);
    g_stagingClosed = true;
}

StagingSection::StagingSection() : hold_(g_stagingGate), open_(!g_stagingClosed) {}

StagedFile StagedFile::Create(const std::wstring& folder, const std::wstring& name) {
    const StagingSection section;
    if (!section.open()) {
        return {};
    }
    for (unsigned attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::wstring path = JoinPath(folder, StagingName(name, attempt));
        win::UniqueHandle file;
        const NewFile made = CreateMarkedFile(path, file);
        if (made == NewFile::kTaken) {
            continue;
        }
        if (made == NewFile::kFailed) {
            return {};
        }
        return StagedFile(std::move(file), std::move(path));
    }
    return {};
}

bool StagedFile::Seek(std::int64_t offset) {
    if (!file_.valid()) {
        return false;
    }
    if (offset == size_ && digest_ && !broken_) {
        return true;
    }
    if (offset != 0) {
        return false;
    }
    // From the start: the file emptied through its own handle, and a new digest.
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(file_.get(), zero, nullptr, FILE_BEGIN) || !SetEndOfFile(file_.get())) {
        broken_ = true;
        return false;
    }
    digest_.reset(new (std::nothrow) HashPipe);
    size_ = 0;
    broken_ = digest_ == nullptr;
    return !broken_;
}

bool StagedFile::Write(const char* data, std::size_t len) {
    if (!file_.valid() || broken_) {
        return false;
    }
    // Whatever happens below, the bytes held are only known again after a Seek(0).
    broken_ = true;
    if (!win::WriteAll(file_.get(), data, len) || !digest_ || !digest_->Push(data, len)) {
        return false;
    }
    size_ += static_cast<std::int64_t>(len);
    broken_ = false;
    return true;
}

std::optional<Sha256Digest> StagedFile::FinishDigest() {
    if (!digest_) {
        return std::nullopt;
    }
    const std::optional<Sha256Digest> digest = digest_->Finish();
    digest_.reset();
    return digest;
}

bool StagedFile::Publish(const std::wstring& finalPath) {
    if (!file_.valid() || !SetDeleteOnClose(file_.get(), false)) {
        return false;
    }
    if (!RenameByHandle(file_.get(), finalPath)) {
        const DWORD error = GetLastError();
        SetDeleteOnClose(file_.get(), true);
        SetLastError(error);
        return false;
    }
    path_ = finalPath;
    return true;
}

void StagedFile::Discard() {
    if (file_.valid()) {
        // A published file goes back to its staging name first: a reader that shares deletion
        // would keep it on the disk, and so its name taken, until it lets go.
        if (path_ != stagedPath_) {
            RenameByHandle(file_.get(), stagedPath_);
        }
        SetDeleteOnClose(file_.get(), true);
    }
    file_.reset();
    digest_.reset();
}
