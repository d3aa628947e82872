#include "download/payload_config.h"

#include <gtest/gtest.h>

#include <string>

#include "download/sha256.h"

namespace {

TEST(PayloadConfig, BaseUrlAndNamesInDownloadOrder) {
    EXPECT_EQ(std::wstring(DownloadBaseUrl),
              std::wstring(L"http://") + TOVEK_EXPECTED_HOST + L"/zh/tovek/");
    ASSERT_EQ(PayloadFiles.size(), 3u);
    EXPECT_STREQ(PayloadFiles[0].name, L"tovek.exe");
    EXPECT_STREQ(PayloadFiles[1].name, L"vcruntime140.dll");
    EXPECT_STREQ(PayloadFiles[2].name, L"VMProtectSDK64.dll");
}

// The digests the installer expects are those its own digest code finds in the built files.
TEST(PayloadConfig, DigestsAreThoseOfTheBuiltDemoPayloads) {
#ifdef TOVEK_DEMO_PAYLOAD_DIR
    for (const PayloadFile& file : PayloadFiles) {
        SCOPED_TRACE(testing::PrintToString(file.name));
        const auto digest = Sha256OfFile(std::wstring(TOVEK_DEMO_PAYLOAD_DIR) + L"\\" + file.name);
        ASSERT_TRUE(digest);
        EXPECT_EQ(Sha256Hex(*digest), Sha256Hex(file.expectedSha256));
    }
#else
    GTEST_SKIP() << "digests come from TOVEK_PAYLOAD_MANIFEST";
#endif
}

}  // namespace
