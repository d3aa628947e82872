#include "download/payload_config.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "staging/sha256.h"

namespace {

// The payload names of the build's list, one a line, as the scripts read them.
std::vector<std::wstring> ListedNames() {
    std::ifstream in(std::filesystem::path(TOVEK_PAYLOAD_NAMES_FILE));
    std::vector<std::wstring> names;
    for (std::string line; std::getline(in, line);) {
        const int n =
            MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0);
        std::wstring name(static_cast<std::size_t>(n), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), name.data(), n);
        names.push_back(name);
    }
    return names;
}

TEST(PayloadConfig, BaseUrlAndNamesInDownloadOrder) {
    EXPECT_EQ(std::wstring(DownloadBaseUrl), std::wstring(TOVEK_EXPECTED_SCHEME) + L"://" +
                                                 TOVEK_EXPECTED_HOST + TOVEK_EXPECTED_PATH);
    const std::vector<std::wstring> names = ListedNames();
    ASSERT_FALSE(names.empty());
    ASSERT_EQ(PayloadFiles.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(PayloadFiles[i].name, names[i]) << i;
    }
    // The program the installer starts and links on the desktop is one of them.
    EXPECT_NE(std::find(names.begin(), names.end(), L"tovek.exe"), names.end());
}

// The digests and sizes the installer expects are those of the built files.
TEST(PayloadConfig, DigestsAndSizesAreThoseOfTheBuiltDemoPayloads) {
#ifdef TOVEK_DEMO_PAYLOAD_DIR
    for (const PayloadFile& file : PayloadFiles) {
        SCOPED_TRACE(testing::PrintToString(file.name));
        const auto digest =
            staging::Sha256OfFile(std::wstring(TOVEK_DEMO_PAYLOAD_DIR) + L"\\" + file.name);
        ASSERT_TRUE(digest);
        EXPECT_EQ(staging::Sha256Hex(*digest), staging::Sha256Hex(file.expectedSha256));
        WIN32_FILE_ATTRIBUTE_DATA data{};
        ASSERT_TRUE(
            GetFileAttributesExW((std::wstring(TOVEK_DEMO_PAYLOAD_DIR) + L"\\" + file.name).c_str(),
                                 GetFileExInfoStandard, &data));
        EXPECT_EQ(file.expectedSize,
                  (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    }
#else
    GTEST_SKIP() << "digests come from TOVEK_PAYLOAD_MANIFEST";
#endif
}

}  // namespace
