// Files published for other programs: replaced whole, readable by everyone,
// no temporary file left, whatever was at the name before.
#include "platform/published_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform_folder.h"

#ifdef _WIN32
#include <windows.h>

#include <aclapi.h>

#include "platform/win32/file_trust.h"
#include "platform/win32/win_file.h"
#endif

namespace corvane::vantor {
namespace {

using platform_test::PlatformFolder;

// The names in the folder besides `keep`.
std::vector<std::string> Others(const PlatformFolder& folder, const std::string& keep) {
  std::vector<std::string> names;
  // Native("") is the folder's path with a trailing separator. Subfolders are listed by name but
  // not entered, and the order of the names is unspecified.
  for (const auto& entry : std::filesystem::directory_iterator(folder.Native(""))) {
    const std::string name = platform_test::Utf8Of(entry.path().filename());
    if (name != keep) names.push_back(name);
  }
  return names;
}

void ExpectReadableByEveryoneWritableByTheOwner(const std::filesystem::path& path) {
#ifdef _WIN32
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL dacl = nullptr;
  // `dacl` points into the memory of `descriptor`, so only the descriptor is freed, and not before
  // the loop below has finished with the list.
  ASSERT_EQ(::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                                    OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                                    nullptr, &dacl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  const win32::TokenIdentity identity;
  const win32::TrustVerdict verdict =
      win32::JudgeDescriptor(descriptor, identity.user(), win32::TrustRule::kPrivate);
  EXPECT_EQ(verdict.trust, win32::Trust::kTrusted) << verdict.owner << verdict.writers;
  // The buffer has room for a SID of the largest size; `size` passes its capacity in and receives
  // the length used.
  unsigned char everyone[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof everyone;
  ASSERT_TRUE(::CreateWellKnownSid(WinWorldSid, nullptr, everyone, &size));
  bool everyone_reads = false;
  // A null list skips the loop and leaves `everyone_reads` false, so the check below fails.
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    // Only an access-allowed entry has the layout the cast below relies on, so entries of other
    // types are passed over.
    if (!::GetAce(dacl, i, &ace) ||
        static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE)
      continue;
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    // The SID is stored inside the entry, starting at SidStart, so the address of that field
    // serves as the SID pointer. One matching entry with the read bit is enough.
    everyone_reads =
        everyone_reads || (::EqualSid(const_cast<DWORD*>(&allowed->SidStart), everyone) &&
                           (allowed->Mask & FILE_READ_DATA) != 0);
  }
  EXPECT_TRUE(everyone_reads);
  ::LocalFree(descriptor);
#else
  const auto perms = std::filesystem::status(path).permissions();
  using std::filesystem::perms;
  EXPECT_NE(perms & perms::others_read, perms::none);
  // Mode 0644 passes both checks; 0664 fails here through the group's write bit, and 0600 fails
  // the one above.
  EXPECT_EQ(perms & (perms::group_write | perms::others_write), perms::none);
#endif
}

TEST(PublishedFileTest, ReplacesTheFileWholeAndLeavesNothingBeside) {
  PlatformFolder folder;
  const std::string path = folder.At("vantorlib.prom");
  // PublishFile returns an error, so false means the file was published.
  ASSERT_FALSE(PublishFile(path, "first\n"));
  EXPECT_EQ(folder.Read("vantorlib.prom"), "first\n");
  // The contents go from 6 bytes to 70000 and then to none. The last step shows that a shorter
  // text leaves no tail of the longer one.
  ASSERT_FALSE(PublishFile(path, std::string(70000, 'x')));
  EXPECT_EQ(folder.Read("vantorlib.prom"), std::string(70000, 'x'));
  ASSERT_FALSE(PublishFile(path, ""));
  EXPECT_EQ(folder.Read("vantorlib.prom"), "");
  EXPECT_TRUE(Others(folder, "vantorlib.prom").empty());

  // The file has been replaced twice by now, so this checks the access of a replacement and not
  // just that of a first creation.
  ExpectReadableByEveryoneWritableByTheOwner(folder.Native("vantorlib.prom"));
}

TEST(PublishedFileTest, FailureLeavesTheFormerContentsAndNoTemporaryFile) {
  PlatformFolder folder;
  folder.Write("kept", "old");
  // A folder at the name cannot be replaced by a file.
  std::filesystem::create_directory(folder.Native("busy"));
  // Here true means an error came back, as it must for both failing calls in this test.
  EXPECT_TRUE(PublishFile(folder.At("busy"), "new"));
  EXPECT_TRUE(std::filesystem::is_directory(folder.Native("busy")));
  EXPECT_TRUE(PublishFile(folder.At("missing/kept"), "new"));  // no such folder
  EXPECT_EQ(folder.Read("kept"), "old");
  const std::vector<std::string> others = Others(folder, "kept");
  // "busy" alone means that neither failure left a temporary file and that the absent folder
  // "missing" was not created on the way.
  EXPECT_EQ(others, std::vector<std::string>{"busy"});
}

}  // namespace
}  // namespace corvane::vantor
