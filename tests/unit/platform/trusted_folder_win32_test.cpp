// Windows' answers of CheckFolderTrust: what sits at the name, read on the
// opened folder, and its owner and access list judged as a settings file's.
// (Linux's mode bits and owners are checked by the tests of the POSIX side.)
#include "platform/trusted_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#endif

#include "platform_folder.h"

namespace corvane::vantor {
namespace {

using platform_test::PathOf;

#ifdef _WIN32
// The process user's SID as SDDL text.
std::wstring UserSddl() {
  HANDLE token = nullptr;
  // An empty string stands for failure; SetUp checks for it.
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  // Holds the TOKEN_USER and, behind it, the SID that its pointer refers to, so the buffer must
  // outlive the conversion.
  unsigned char buffer[256];
  DWORD size = sizeof buffer;
  std::wstring out;
  LPWSTR text = nullptr;
  // text is set only if both calls succeed, so it is copied and freed only inside this branch.
  if (::GetTokenInformation(token, TokenUser, buffer, size, &size) &&
      ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) {
    out = text;
    ::LocalFree(text);
  }
  ::CloseHandle(token);
  return out;
}

// Makes the folder `path` with the security descriptor `sddl`.
bool MakeFolder(const std::filesystem::path& path, const std::wstring& sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
    return false;
  }
  // The descriptor is applied as the folder is created, so it does not exist even briefly with
  // access inherited from its parent.
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  const bool made = ::CreateDirectoryW(path.c_str(), &attributes) != FALSE;
  ::LocalFree(descriptor);
  return made;
}
#endif

#ifdef _WIN32
// Gives a test a folder of its own to build in and the SDDL text of a private folder, own_. Tests
// append further entries to own_ to widen the access.
class TrustedFolderWin32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    user_ = UserSddl();
    ASSERT_FALSE(user_.empty());
    // O: names the owner and D:P starts an access list that takes nothing from the parent folder.
    // The one entry allows (A) full access (FA) and passes on to files and subfolders (OICI). The
    // list comes last in the text, so another entry can simply be added at the end.
    own_ = L"O:" + user_ + L"D:P(A;OICI;FA;;;" + user_ + L")";
  }
  std::filesystem::path At(const char* name) const { return PathOf(folder_.path()) / name; }

  platform_test::PlatformFolder folder_;
  std::wstring user_;
  std::wstring own_;  // owned by the user, who alone has access
};

TEST_F(TrustedFolderWin32Test, WhatSitsAtTheName) {
  ASSERT_TRUE(MakeFolder(At("private"), own_));
  ASSERT_TRUE(MakeFolder(At("readable"), own_ + L"(A;OICI;0x1200a9;;;BU)"));  // Users: read
  // The temporary stream closes at the end of the statement, so no open handle is left on the
  // file.
  std::ofstream(At("file")) << "x";
  // A trailing separator of either kind must not change the answer, and a name whose parent is
  // missing too counts as missing like any other.
  const struct {
    const char* name;
    FolderTrust expected;
  } cases[] = {
      {"private", FolderTrust::kTrusted},        {"private\\", FolderTrust::kTrusted},
      {"private/", FolderTrust::kTrusted},       {"readable", FolderTrust::kTrusted},
      {"file", FolderTrust::kNotFolder},         {"missing", FolderTrust::kMissing},
      {"missing\\below", FolderTrust::kMissing},
  };
  for (const auto& c : cases) {
    std::error_code error;
    EXPECT_EQ(CheckFolderTrust(At(c.name), &error), c.expected) << c.name << " " << error;
  }
}

TEST_F(TrustedFolderWin32Test, FolderEveryoneMayWriteIntoIsOpen) {
  ASSERT_TRUE(MakeFolder(At("open"), own_ + L"(A;OICI;0x1201bf;;;WD)"));  // Everyone: modify
  // The access list is read back because a file system may not keep what was asked for. The test
  // goes on only if an entry for Everyone (WD) is present and is not the read-only one.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  LPWSTR text = nullptr;
  ASSERT_EQ(::GetNamedSecurityInfoW(At("open").c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, nullptr, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_TRUE(::ConvertSecurityDescriptorToStringSecurityDescriptorW(
      descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr));
  const std::wstring dacl = text;
  ::LocalFree(text);
  ::LocalFree(descriptor);
  if (dacl.find(L";;;WD)") == std::wstring::npos ||
      dacl.find(L";0x1200a9;;;WD)") != std::wstring::npos) {
    // Wine derives a folder's DACL from its POSIX mode: Everyone may read only.
    GTEST_SKIP() << "this file system keeps no write grant for Everyone";
  }
  std::error_code error;
  EXPECT_EQ(CheckFolderTrust(At("open"), &error), FolderTrust::kOpen) << error;
}

TEST_F(TrustedFolderWin32Test, LinkToAFolderIsNotFollowed) {
  ASSERT_TRUE(MakeFolder(At("private"), own_));
  // The second flag lets a process without the privilege make the link when developer mode is on.
  if (!::CreateSymbolicLinkW(
          At("link").c_str(), At("private").c_str(),
          SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    GTEST_SKIP() << "this process may not make symbolic links (no privilege, no developer mode)";
  }
  // Reads the attributes of the link itself, not of the folder it points to.
  const DWORD attributes = ::GetFileAttributesW(At("link").c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    ::RemoveDirectoryW(At("link").c_str());
    GTEST_SKIP() << "the link made is no reparse point here (Wine makes a POSIX link)";
  }
  std::error_code error;
  // The target has the same access list as the folder found trusted in WhatSitsAtTheName, so only
  // the link can account for this answer.
  EXPECT_EQ(CheckFolderTrust(At("link"), &error), FolderTrust::kLink) << error;
  ::RemoveDirectoryW(At("link").c_str());
}
#else
// Keeps a test of this name on other platforms, where it reports a skip.
TEST(TrustedFolderWin32Test, WhatSitsAtTheName) {
  GTEST_SKIP() << "Windows only: access lists and reparse points";
}
#endif

}  // namespace
}  // namespace corvane::vantor
