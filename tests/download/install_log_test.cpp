#include "download/install_log.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "win32/scoped_win.h"
#include "win32/utf8.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::TempDir;

// "yyyy-mm-dd hh:mm:ss.mmm ", the stamp before each line's text.
bool IsStamp(std::string_view s) {
    constexpr std::string_view kShape = "dddd-dd-dd dd:dd:dd.ddd ";
    if (s.size() != kShape.size()) {
        return false;
    }
    for (std::size_t i = 0; i < s.size(); ++i) {
        const bool ok = kShape[i] == 'd' ? s[i] >= '0' && s[i] <= '9' : s[i] == kShape[i];
        if (!ok) {
            return false;
        }
    }
    return true;
}

// The texts of the log's lines, in file order, each checked for its stamp and its CR LF.
std::vector<std::string> Texts(const fs::path& log) {
    constexpr std::size_t kStampSize = 24;
    const std::string bytes = ReadFile(log);
    std::vector<std::string> texts;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t end = bytes.find("\r\n", at);
        if (end == std::string::npos) {
            ADD_FAILURE() << "the last line has no CR LF: " << bytes.substr(at, 80);
            break;
        }
        const std::string_view line(bytes.data() + at, end - at);
        EXPECT_TRUE(line.size() >= kStampSize && IsStamp(line.substr(0, kStampSize)))
            << line.substr(0, 80);
        texts.emplace_back(line.substr(std::min(kStampSize, line.size())));
        at = end + 2;
    }
    return texts;
}

TEST(InstallLog, LinesFromManyThreadsAtOnceAreEachWholeAndAllThere) {
    TempDir dir;
    const fs::path path = dir.path() / L"install.log";
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    // Long lines, each its own: a line cut or mixed with another, or one written over, shows.
    const auto text = [](int thread, int line) {
        const std::string tag =
            "thread " + std::to_string(thread) + " line " + std::to_string(line) + " ";
        return tag + std::string(600, static_cast<char>('a' + thread)) + " end " + tag;
    };
    {
        InstallLog log(path.wstring());
        ASSERT_TRUE(log.open());
        // Every writer starts at one signal, so their lines meet.
        const win::UniqueHandle go(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        ASSERT_TRUE(go.valid());
        std::vector<std::thread> writers;
        for (int t = 0; t < kThreads; ++t) {
            writers.emplace_back([&, t] {
                if (WaitForSingleObject(go.get(), 10000) != WAIT_OBJECT_0) {
                    return;
                }
                for (int i = 0; i < kLines; ++i) {
                    log.Line(text(t, i));
                }
            });
        }
        SetEvent(go.get());
        for (std::thread& writer : writers) {
            writer.join();
        }
    }
    std::vector<std::string> texts = Texts(path);
    std::vector<std::string> expected;
    // Each writer's own lines keep their order.
    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE(t);
        const std::string prefix = "thread " + std::to_string(t) + " ";
        std::vector<std::string> own;
        std::copy_if(texts.begin(), texts.end(), std::back_inserter(own),
                     [&](const std::string& s) { return s.starts_with(prefix); });
        std::vector<std::string> want;
        for (int i = 0; i < kLines; ++i) {
            want.push_back(text(t, i));
        }
        EXPECT_TRUE(own == want) << own.size() << " lines of " << want.size();
        expected.insert(expected.end(), want.begin(), want.end());
    }
    std::sort(texts.begin(), texts.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_TRUE(texts == expected) << texts.size() << " lines of " << expected.size();
}

// Names and paths come from Windows as UTF-16 that need not be valid (a lone surrogate is a
// legal file name character); the log stays valid UTF-8 whatever it is given through
// win::Utf8.
TEST(InstallLog, TextThatIsNotValidUtf16StillGivesAUtf8Log) {
    TempDir dir;
    const fs::path path = dir.path() / L"install.log";
    {
        InstallLog log(path.wstring());
        ASSERT_TRUE(log.open());
        log.Line("folder=" + win::Utf8(L"C:\\安装\\a\xD800z"));
        log.Line("payload=" + win::Utf8(L"tovek\xDC00.exe"));
        log.Line("pair=" + win::Utf8(L"\xDC00\xD800"));
    }
    EXPECT_EQ(Texts(path), (std::vector<std::string>{
                               "folder=C:\\\xE5\xAE\x89\xE8\xA3\x85\\a\xEF\xBF\xBDz",
                               "payload=tovek\xEF\xBF\xBD.exe",
                               "pair=\xEF\xBF\xBD\xEF\xBF\xBD",
                           }));
    const std::string bytes = ReadFile(path);
    EXPECT_GT(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(),
                                  static_cast<int>(bytes.size()), nullptr, 0),
              0)
        << "the log is not valid UTF-8";
}

// Whatever already has the log's name stays as it was: the log is then simply not open, and
// its lines go nowhere.
TEST(InstallLog, ANameAlreadyTakenIsLeftAlone) {
    enum class Taken { kUsersFile, kFolder, kAnotherLog };
    const struct {
        const char* label;
        Taken taken;
    } cases[] = {
        {"a file of the user's", Taken::kUsersFile},
        {"a folder", Taken::kFolder},
        {"a log still being written", Taken::kAnotherLog},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const fs::path path = dir.path() / L"install.log";
        std::optional<InstallLog> first;
        switch (c.taken) {
            case Taken::kUsersFile:
                testing_support::WriteFile(path, "the user's own\n");
                break;
            case Taken::kFolder:
                fs::create_directory(path);
                break;
            case Taken::kAnotherLog:
                first.emplace(path.wstring());
                ASSERT_TRUE(first->open());
                first->Line("first");
                break;
        }
        {
            InstallLog log(path.wstring());
            EXPECT_FALSE(log.open());
            log.Line("second");
            log.PeakMemory();
        }
        first.reset();
        switch (c.taken) {
            case Taken::kUsersFile:
                EXPECT_EQ(ReadFile(path), "the user's own\n");
                break;
            case Taken::kFolder:
                EXPECT_TRUE(fs::is_directory(path));
                EXPECT_TRUE(fs::is_empty(path));
                break;
            case Taken::kAnotherLog:
                EXPECT_EQ(Texts(path), std::vector<std::string>{"first"});
                break;
        }
    }
}

}  // namespace
