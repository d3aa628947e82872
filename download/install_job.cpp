#include "download/install_job.h"

#include <windows.h>

#include <vector>

#include "download/fetch.h"
#include "download/staged_file.h"

namespace {

// Renaming through a handle takes a full path; a folder typed as a relative path means the
// same folder that the dialog tested.
std::wstring FullPath(const std::wstring& folder) {
    const DWORD n = GetFullPathNameW(folder.c_str(), 0, nullptr, nullptr);
    if (n == 0) {
        return {};
    }
    std::wstring full(n, L'\0');
    const DWORD written = GetFullPathNameW(folder.c_str(), n, full.data(), nullptr);
    if (written == 0 || written >= n) {
        return {};
    }
    full.resize(written);
    return full;
}

}  // namespace

bool InstallPayloads(const std::wstring& folder, std::wstring_view baseUrl,
                     std::span<const PayloadFile> files, const RetryPolicy& retry) {
    const std::wstring fullFolder = FullPath(folder);
    if (folder.empty() || fullFolder.empty()) {
        return false;
    }
    std::vector<std::wstring> names;
    std::vector<StagedFile> staged;
    names.reserve(files.size());
    staged.reserve(files.size());
    bool allCount = true;
    for (const PayloadFile& file : files) {
        names.emplace_back(file.name);
        StagedFile download = StagedFile::Create(fullFolder, file.name);
        if (download.valid() &&
            FetchToSink(std::wstring(baseUrl) + file.name, download) > kMinPayloadBytes &&
            download.FinishDigest() == file.expectedSha256) {
            staged.push_back(std::move(download));
        } else {
            allCount = false;  // `download` goes here, and its bytes with it
        }
    }
    return allCount && CommitPayloads(fullFolder, names, staged, retry);
}
