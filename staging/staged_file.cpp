#include "staging/staged_file.h"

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
    return win::WriteAllAt(file_.get(), offset, data, len);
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
    // The same open file, read from its start: nothing is opened by name again.
    const win::UniqueHandle reader(ReOpenFile(
        file_.get(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0));
    if (!reader.valid()) {
        return {};
    }
    std::string bytes(std::min<std::size_t>(n, 4096), '\0');
    DWORD got = 0;
    if (!ReadFile(reader.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr)) {
        return {};
    }
    bytes.resize(got);
    return bytes;
}

}  // namespace staging
