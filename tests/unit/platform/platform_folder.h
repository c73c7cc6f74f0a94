// A private folder for one platform test, made by the platform layer itself
// (MakePrivateFolder) under the system's temporary folder and removed with
// everything in it. Paths are UTF-8 text, as the platform layer takes them,
// so the same test runs on every platform.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "platform/file_ops.h"

namespace corvane::vantor::platform_test {

inline std::filesystem::path PathOf(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string Utf8Of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

class PlatformFolder {
 public:
  PlatformFolder() {
    std::error_code ec;
    const std::string temp = Utf8Of(std::filesystem::temp_directory_path(ec));
    if (!ec) ec = MakePrivateFolder(temp, "vt-platform-", &path_);
    EXPECT_FALSE(ec) << ec.message();
  }
  ~PlatformFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    // Entries a test made read-only must not stop the clean-up.
    for (auto it = std::filesystem::recursive_directory_iterator(PathOf(path_), ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_symlink(ec)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add, ec);
      }
    }
    std::filesystem::remove_all(PathOf(path_), ec);
  }
  PlatformFolder(const PlatformFolder&) = delete;
  PlatformFolder& operator=(const PlatformFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string At(std::string_view name) const { return path_ + "/" + std::string(name); }
  std::filesystem::path Native(std::string_view name) const { return PathOf(At(name)); }

  // A symbolic link `link` to `target`; false where the system (or the
  // test's privileges) gives none.
  bool Link(std::string_view target, std::string_view link) const {
    std::error_code ec;
    std::filesystem::create_symlink(Native(target), Native(link), ec);
    return !ec;
  }

  void Write(std::string_view name, std::string_view bytes) const {
    std::ofstream out(Native(name), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << At(name);
  }
  std::string Read(std::string_view name) const {
    std::ifstream in(Native(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::string path_;
};

}  // namespace corvane::vantor::platform_test
