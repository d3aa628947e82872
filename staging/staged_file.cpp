#include "staging/staged_file.h"

#include <winioctl.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <string>

#include "win32/file_write.h"
#include "win32/path_text.h"

namespace staging {

namespace {

bool Positional(bool& flag) {
    return std::atomic_ref<bool>(flag).load(std::memory_order_relaxed);
}

// A file about to be written in pieces at any offset, made sparse and given its whole size.
// NTFS keeps a file's valid data length apart from its end: a write beyond it first writes
// zeros from it up to the write's offset, inside that write call, while every other write
// through the same handle waits (a range starting far ahead of the others would stall them
// all for as long as the zeros take). Setting the end alone keeps that, and SetFileValidData
// would show whatever the disk held there before (and needs a privilege): in a sparse file
// what was never written is simply not there yet, and no write waits for zeros. Where the
// volume has no sparse files (FAT, exFAT), the file is left to grow as the writes come.
void Spread(HANDLE file, std::int64_t size) {
    FILE_SET_SPARSE_BUFFER sparse{};
    sparse.SetSparse = TRUE;
    DWORD returned = 0;
    if (!DeviceIoControl(file, FSCTL_SET_SPARSE, &sparse, sizeof sparse, nullptr, 0, &returned,
                         nullptr)) {
        return;
    }
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = size;
    SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end);
}

}  // namespace

StagedFile StagedFile::Create(const std::wstring& folder, const std::wstring& name) {
    const ours::StagingSection section;
    StagedFile none;
    if (!section.open()) {
        none.whyNotMade_ = ours::NotMade::kStagingClosed;
        return none;
    }
    ours::MarkedFile made = ours::CreateMarkedFileNamed(
        folder, [&](unsigned attempt) { return ours::StagingName(name, attempt); });
    if (!made.valid()) {
        none.whyNotMade_ = made.why;
        none.createError_ = made.error;
        return none;
    }
    return StagedFile(std::move(made.file), folder, ours::StagingName(name, made.attempt));
}

bool StagedFile::Seek(std::int64_t offset) {
    if (!file_.valid()) {
        return false;
    }
    if (offset == size_ && digest_ && !broken_ && !Positional(positional_)) {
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
    digest_.reset();  // its thread ends before the blocks start again
    if (blocks_ != nullptr) {
        blocks_->Reset();
    }
    digest_.reset(new (std::nothrow) HashPipe(blocks_));
    size_ = 0;
    broken_ = digest_ == nullptr;
    positional_ = false;
    spread_ = false;
    return !broken_;
}

void StagedFile::CheckBlocks(BlockDigest* blocks) {
    blocks_ = blocks;
    if (size_ == 0) {
        digest_.reset();
        digest_.reset(new (std::nothrow) HashPipe(blocks_));
    }
}

bool StagedFile::Write(const char* data, std::size_t len) {
    if (!file_.valid() || broken_ || Positional(positional_)) {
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
    if (!digest_ || Positional(positional_)) {
        return std::nullopt;
    }
    const std::optional<Sha256Digest> digest = digest_->Finish();
    digest_.reset();
    return digest;
}

bool StagedFile::WriteAt(std::int64_t offset, const char* data, std::size_t len,
                         std::int64_t limit) {
    if (!file_.valid() || offset < 0 || offset > limit ||
        len > static_cast<std::uint64_t>(limit - offset)) {
        return false;
    }
    std::atomic_ref<bool>(positional_).store(true, std::memory_order_relaxed);
    if (len > 0) {
        SpreadOnce(limit);
    }
    return win::WriteAllAt(file_.get(), offset, data, len);
}

void StagedFile::SpreadOnce(std::int64_t size) {
    if (std::atomic_ref<bool>(spread_).load(std::memory_order_acquire)) {
        return;
    }
    const win::ExclusiveLock hold(spreadLock_);  // the others' first writes wait for it
    if (!spread_) {
        Spread(file_.get(), size);
        std::atomic_ref<bool>(spread_).store(true, std::memory_order_release);
    }
}

bool StagedFile::Publish(const std::wstring& name) {
    if (!file_.valid()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (!ours::SetDeleteOnClose(file_.get(), false)) {
        return false;
    }
    const std::wstring target = JoinPath(folder_, name);
    if (!ours::RenameByHandle(file_.get(), target)) {
        const DWORD error = GetLastError();
        ours::SetDeleteOnClose(file_.get(), true);
        SetLastError(error);
        return false;
    }
    name_ = name;
    return true;
}

void StagedFile::Discard() {
    if (file_.valid()) {
        // A published file goes back to its staging name first: a reader that shares deletion
        // would keep it on the disk, and so its name taken, until it lets go.
        if (name_ != stagedName_) {
            ours::RenameByHandle(file_.get(), JoinPath(folder_, stagedName_));
        }
        ours::SetDeleteOnClose(file_.get(), true);
    }
    file_.reset();
    digest_.reset();
}

std::string StagedFile::Peek(std::size_t n) const {
    if (!file_.valid() || n == 0) {
        return {};
    }
    // Through the file's own handle, which can read: Windows opens no other handle to a file
    // marked to go (ReOpenFile and CreateFile fail with access denied; Wine lets them). The
    // read at 0 moves the pointer, which in-order writing goes on from: put back after.
    LARGE_INTEGER zero{};
    LARGE_INTEGER was{};
    if (!SetFilePointerEx(file_.get(), zero, &was, FILE_CURRENT)) {
        return {};
    }
    std::string bytes(std::min<std::size_t>(n, 4096), '\0');
    OVERLAPPED start = win::AtOffset(0);
    DWORD got = 0;
    const bool read =
        ReadFile(file_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, &start) != 0;
    SetFilePointerEx(file_.get(), was, nullptr, FILE_BEGIN);
    if (!read) {
        return {};
    }
    bytes.resize(got);
    return bytes;
}

}  // namespace staging
