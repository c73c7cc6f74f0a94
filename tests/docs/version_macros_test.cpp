// The header's version macros against the library a host loads, the build's
// project version and soname, and the change log.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "doc_text.h"
#include "vantorlib.h"

namespace {

// Takes the header's macros as the reference and compares everything else with them: the packed
// number at compile time, then the library's own answer, the values the build passes in and the
// change log's headings at run time. A second test tries vtGetVersion around the smallest buffer
// that fits.
std::string Dotted(int major, int minor, int patch) {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

TEST(VersionMacros, AgreeWithTheLibraryTheBuildAndTheChangeLog) {
  // For 1.2.3 this is 65536 + 512 + 3 = 66051, or 0x010203.
  static_assert(VANTORLIB_VERSION_NUM == ((VANTORLIB_VERSION_MAJOR << 16) |
                                          (VANTORLIB_VERSION_MINOR << 8) | VANTORLIB_VERSION_PATCH),
                "the packed number is 0xMMmmpp");
  // A minor of 256 would shift into the major's bits and look like the next major version.
  static_assert(VANTORLIB_VERSION_MINOR < 256 && VANTORLIB_VERSION_PATCH < 256);
  const std::string version = VANTORLIB_VERSION;
  EXPECT_EQ(version,
            Dotted(VANTORLIB_VERSION_MAJOR, VANTORLIB_VERSION_MINOR, VANTORLIB_VERSION_PATCH));

  char text[64] = {};
  ASSERT_EQ(vtGetVersion(text, sizeof text), VTDL_OK);
  EXPECT_EQ(std::string(text), version) << "the header and the library differ";
  EXPECT_EQ(std::string(VANTOR_PROJECT_VERSION), version) << "the CMake project version differs";
#ifdef _WIN32
  EXPECT_EQ(std::string(VANTOR_SONAME), "vantorlib.dll");
#else
  EXPECT_EQ(std::string(VANTOR_SONAME),
            "libvantorlib.so." + std::to_string(VANTORLIB_VERSION_MAJOR));
#endif

  const std::string changelog = docs_test::ReadText(VANTOR_SOURCE_DIR "/CHANGELOG.md");
  EXPECT_NE(changelog.find("## [Unreleased]"), std::string::npos);
  // The closing bracket keeps 1.2.3 from matching a heading for 1.2.30.
  EXPECT_NE(changelog.find("## [" + version + "]"), std::string::npos)
      << "CHANGELOG.md has no section for " << version;
}

// The buffer must hold the text and its terminator; a shorter one gets nothing.
TEST(VersionMacros, GetVersionNeedsRoomForTheTerminator) {
  const size_t needed = std::strlen(VANTORLIB_VERSION) + 1;
  struct Case {
    size_t size;
    int32_t status;
  };
  // For a five-character version the sizes tried are 0, 5 and 6.
  for (const Case c :
       {Case{0, VTDL_INVALID_PARAM}, Case{needed - 1, VTDL_INVALID_PARAM}, Case{needed, VTDL_OK}}) {
    char buffer[64];
    // The filler shows whether a refused call touched the buffer's first byte.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(vtGetVersion(buffer, c.size), c.status) << c.size;
    if (c.status == VTDL_OK) {
      EXPECT_STREQ(buffer, VANTORLIB_VERSION);
    } else {
      EXPECT_EQ(buffer[0], 'x') << "written to although refused";
    }
  }
  EXPECT_EQ(vtGetVersion(nullptr, 64), VTDL_INVALID_PARAM);
}

}  // namespace
