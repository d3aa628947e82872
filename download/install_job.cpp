#include "download/install_job.h"

#include <windows.h>

#include <vector>

#include "download/commit_recovery.h"
#include "download/fetch.h"
#include "download/install_path.h"
#include "download/staged_file.h"

bool InstallPayloads(const std::wstring& folder, std::wstring_view baseUrl,
                     std::span<const PayloadFile> files, const RetryPolicy& retry) {
    const std::wstring fullFolder = FullPath(folder);
    if (folder.empty() || fullFolder.empty()) {
        return false;
    }
    std::vector<std::wstring> names;
    for (const PayloadFile& file : files) {
        names.emplace_back(file.name);
    }
    // A commit that an earlier run left half done is settled before anything else, so even an
    // install that fails leaves the folder whole.
    if (!RecoverInterruptedCommits(fullFolder, names, retry)) {
        return false;
    }
    std::vector<StagedFile> staged;
    staged.reserve(files.size());
    bool allCount = true;
    for (const PayloadFile& file : files) {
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
