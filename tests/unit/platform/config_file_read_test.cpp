#include "platform/config_file_read.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/native_file_io.h"
#include "platform_folder.h"

#ifdef _WIN32
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include "platform/win32/win_file.h"
#endif

namespace {

using corvane::vantor::platform_test::PlatformFolder;

using corvane::vantor::ConfigFileVerdict;
using corvane::vantor::EmptyLinesHoldingNul;
using corvane::vantor::kMaxConfigFileBytes;
using corvane::vantor::ReadConfigFile;
using namespace std::string_literals;

TEST(ConfigFileReadTest, SizeLimitIsInclusive) {
  PlatformFolder tmp;
  for (const size_t size : {kMaxConfigFileBytes, kMaxConfigFileBytes + 1}) {
    tmp.Write("a.ini", std::string(size, 'x'));
    std::string bytes;
    const auto verdict = ReadConfigFile(tmp.At("a.ini"), &bytes).verdict;
    EXPECT_EQ(verdict,
              size > kMaxConfigFileBytes ? ConfigFileVerdict::kTooLarge : ConfigFileVerdict::kOk);
    EXPECT_EQ(bytes.size(), verdict == ConfigFileVerdict::kOk ? size : 0u);
  }
  EXPECT_EQ(ReadConfigFile(tmp.At("missing"), nullptr).verdict, ConfigFileVerdict::kMissing);
}

// What is read is what the handle shows: a link at the name (a reparse point
// on Windows) is refused, never followed, and so is a folder.
TEST(ConfigFileReadTest, LinksAndFoldersAreRefusedOnTheHandle) {
  PlatformFolder tmp;
  tmp.Write("real.ini", "[s]\nk=v\n");
  EXPECT_EQ(ReadConfigFile(tmp.path(), nullptr).verdict, ConfigFileVerdict::kNotRegular);
  if (!tmp.Link("real.ini", "link.ini")) {
    GTEST_SKIP() << "this system lets the test make no symbolic link";
  }
  std::string bytes = "stale";
  EXPECT_EQ(ReadConfigFile(tmp.At("link.ini"), &bytes).verdict, ConfigFileVerdict::kSymlink);
  EXPECT_TRUE(bytes.empty());
}

#ifdef _WIN32
// Creates `path` with the DACL `dacl` ("%U" standing for the user's SID).
void CreateWithDacl(const std::string& path, std::wstring dacl) {
  const corvane::vantor::win32::TokenIdentity identity;
  LPWSTR user = nullptr;
  ASSERT_TRUE(ConvertSidToStringSidW(identity.user(), &user));
  for (size_t at; (at = dacl.find(L"%U")) != std::wstring::npos;) dacl.replace(at, 2, user);
  LocalFree(user);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
      dacl.c_str(), SDDL_REVISION_1, &attributes.lpSecurityDescriptor, nullptr));
  HANDLE file = CreateFileW(corvane::vantor::win32::OsPath(path).c_str(), GENERIC_WRITE, 0,
                            &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  LocalFree(attributes.lpSecurityDescriptor);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(file, "[s]\n", 4, &written, nullptr);
  CloseHandle(file);
}

// The file's DACL as SDDL text, as the file system gives it back.
std::wstring DaclText(const std::string& path) {
  HANDLE file =
      CreateFileW(corvane::vantor::win32::OsPath(path).c_str(), READ_CONTROL, FILE_SHARE_READ,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  LPWSTR text = nullptr;
  if (GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                      nullptr, &descriptor) == ERROR_SUCCESS) {
    ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                         DACL_SECURITY_INFORMATION, &text, nullptr);
    LocalFree(descriptor);
  }
  CloseHandle(file);
  std::wstring out = text ? text : L"";
  if (text) LocalFree(text);
  return out;
}
#endif

// The owner and DACL are read from the opened file: what it grants decides,
// for a settings file as for the library's own (private) files.
TEST(ConfigFileReadTest, TheOpenedFilesDaclDecides) {
#ifndef _WIN32
  GTEST_SKIP() << "a DACL is Windows' own; POSIX checks uid and mode bits (see planted files)";
#else
  PlatformFolder tmp;
  CreateWithDacl(tmp.At("own.ini"), L"D:P(A;;FA;;;%U)");
  CreateWithDacl(tmp.At("shared.ini"), L"D:P(A;;FA;;;%U)(A;;FW;;;WD)(A;;FW;;;BU)");
  if (DaclText(tmp.At("shared.ini")).find(L";;;WD)") == std::wstring::npos) {
    // Wine derives a file's DACL from its POSIX mode and keeps no such grant.
    GTEST_SKIP() << "this file system keeps no write grant for Everyone";
  }
  std::string bytes;
  EXPECT_EQ(ReadConfigFile(tmp.At("own.ini"), &bytes).verdict, ConfigFileVerdict::kOk);
  EXPECT_EQ(bytes, "[s]\n");
  const corvane::vantor::ConfigFileResult shared = ReadConfigFile(tmp.At("shared.ini"), &bytes);
  EXPECT_EQ(shared.verdict, ConfigFileVerdict::kWritableByOthers);
  EXPECT_EQ(corvane::vantor::DescribeConfigFileResult(shared), "is writable by Everyone, Users");
  EXPECT_TRUE(bytes.empty());
  for (const char* name : {"own.ini", "shared.ini"}) {
    std::error_code error;
    const corvane::vantor::OsFileHandle file = corvane::vantor::OsOpenFile(
        tmp.At(name), corvane::vantor::OsOpenDisposition::kOpenRead, &error);
    ASSERT_NE(file, corvane::vantor::kInvalidOsFile) << error.message();
    EXPECT_EQ(corvane::vantor::OsFileIsPrivate(file), std::string(name) == "own.ini") << name;
    corvane::vantor::OsCloseFile(file);
  }
#endif
}

TEST(ConfigFileReadTest, LinesHoldingNulAreEmptiedInPlace) {
  struct Case {
    std::string in, out;
    std::vector<size_t> lines;
  };
  const Case cases[] = {
      {"a\nb\n", "a\nb\n", {}},
      {"a\n\0b\nc"s, "a\n\nc", {2}},
      {"\0\r\nx\r\0\ry\0"s, "\r\nx\r\r", {1, 3, 4}},
      {"a\r\n\0"s, "a\r\n", {2}},
      {"\0"s, "", {1}},
  };
  for (const Case& c : cases) {
    std::string text = c.in;
    EXPECT_EQ(EmptyLinesHoldingNul(&text), c.lines) << c.in.size();
    EXPECT_EQ(text, c.out);
  }
}

}  // namespace
