#include "staging/sha256.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"
#include "win32/scoped_win.h"

namespace {

using testing_support::TempDir;
using testing_support::WriteFile;

class Sha256File : public ::testing::Test {
  protected:
    std::wstring Put(const std::wstring& name, const std::string& bytes) {
        const std::filesystem::path p = dir_.path() / name;
        std::filesystem::create_directories(p.parent_path());
        WriteFile(p, bytes);
        return p.wstring();
    }
    static std::string Hex(const std::wstring& path) {
        const auto digest = staging::Sha256OfFile(path);
        return digest ? staging::Sha256Hex(*digest) : "no digest";
    }

    TempDir dir_;
};

TEST_F(Sha256File, Fips180Examples) {
    struct Case {
        const char* label;
        std::string message;
        const char* digest;
    };
    const Case cases[] = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"448 bits, two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"one million a", std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Hex(Put(L"m.bin", c.message)), c.digest);
    }
}

TEST_F(Sha256File, PathOutsideTheOemCodePage) {
    EXPECT_EQ(Hex(Put(L"安装 José\\tovek.exe", "abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(Sha256File, UnreadableFileGivesNoDigest) {
    EXPECT_FALSE(staging::Sha256OfFile(dir_.path() / L"missing.bin"));
    EXPECT_FALSE(staging::Sha256OfFile(dir_.path().wstring())) << "a folder";

    // Still held by a writer that shares nothing: the download is not finished.
    const std::wstring busy = Put(L"busy.bin", "abc");
    win::UniqueHandle writer(CreateFileW(busy.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(writer.valid());
    EXPECT_FALSE(staging::Sha256OfFile(busy));
    writer.reset();
    EXPECT_TRUE(staging::Sha256OfFile(busy));
}

}  // namespace
