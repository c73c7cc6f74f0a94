// Paths as the library's text: UTF-8 and wide text to the file system's own
// form and back, whatever the process locale.
#include "platform/path_text.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::vantor {
namespace {

TEST(PathText, TextComesBackAsItWent) {
  // Plain, Latin-1, CJK and one beyond U+FFFF (a surrogate pair on Windows).
  const char* const names[] = {"plain/vantorlib.ini", "J\xC3\xB6rg/cache.dat",
                               "\xE6\x97\xA5\xE6\x9C\xAC/log", "\xF0\x9F\x98\x80.ini"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const std::filesystem::path path = Utf8ToPath(name);
    EXPECT_EQ(PathToUtf8(path), name);
    const std::wstring wide = PathToWide(path);
    EXPECT_EQ(PathToUtf8(WideToPath(wide)), name);
    EXPECT_EQ(PathToWide(WideToPath(wide)), wide);
  }
  // The file name of a joined path is the name as it was given.
  EXPECT_EQ(PathToUtf8((Utf8ToPath("J\xC3\xB6rg") / Utf8ToPath("\xF0\x9F\x98\x80.ini")).filename()),
            "\xF0\x9F\x98\x80.ini");
}

TEST(PathText, SeparatorsOfThePlatform) {
  EXPECT_TRUE(IsPathSeparator('/'));
  EXPECT_TRUE(IsPathSeparator(L'/'));
  EXPECT_FALSE(IsPathSeparator('a'));
  // '\\' separates on Windows only; on Linux it is a character of a name.
  EXPECT_EQ(IsPathSeparator('\\'), kPathSeparator == '\\');
  EXPECT_EQ(std::string(kPathSeparators).find('\\') != std::string::npos, kPathSeparator == '\\');
  const std::string joined = PathToUtf8(Utf8ToPath("folder") / "file");
  EXPECT_EQ(joined, std::string("folder") + kPathSeparator + "file");
}

}  // namespace
}  // namespace corvane::vantor
