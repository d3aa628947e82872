// A fresh folder under the system's temporary folder, removed with its contents at the end.
#pragma once

#include <filesystem>
#include <string>

namespace testing_support {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The path of a file inside, as UTF-8 text.
    std::string File(const std::string& name) const;

  private:
    std::filesystem::path path_;
};

std::string ToUtf8(const std::filesystem::path& p);
std::filesystem::path FromUtf8(const std::string& utf8);
std::string ReadFile(const std::filesystem::path& p);
void WriteFile(const std::filesystem::path& p, const std::string& bytes);

}  // namespace testing_support
