#include "download/install_job.h"

#include <vector>

#include "download/fetch.h"
#include "download/sha256.h"

bool InstallPayloads(const std::wstring& folder, std::wstring_view baseUrl,
                     std::span<const PayloadFile> files, const RetryPolicy& retry) {
    std::vector<std::wstring> names;
    std::size_t counted = 0;
    for (const PayloadFile& file : files) {
        names.emplace_back(file.name);
        std::wstring localPath;
        const std::int32_t n = FetchFile(names.back() + kStagingSuffix,
                                         std::wstring(baseUrl) + file.name, folder, localPath);
        if (n > kMinPayloadBytes) {
            const auto digest = Sha256OfFile(localPath);
            if (digest && *digest == file.expectedSha256) {
                ++counted;
            }
        }
    }
    if (counted == files.size() && CommitPayloads(folder, names, retry)) {
        return true;
    }
    DiscardPayloads(folder, names, retry);
    return false;
}
