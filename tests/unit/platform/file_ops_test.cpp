// File operations, append streams, the home folder and shared libraries, on
// whatever platform the test runs.
#include "platform/file_ops.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/append_file.h"
#include "platform/home_folder.h"
#include "platform/shared_library.h"
#include "platform/stream_size.h"
#include "platform_folder.h"

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

#include "platform/win32/file_trust.h"
#include "platform/win32/win_file.h"
#else
#include <sys/stat.h>
#endif

namespace corvane::vantor {
namespace {

namespace fs = std::filesystem;
using platform_test::PlatformFolder;

// perm_options::remove subtracts the three write bits and leaves the rest of the mode alone, so
// 0644 becomes 0444.
void MakeReadOnly(const PlatformFolder& folder, const std::string& name) {
  fs::permissions(folder.Native(name),
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
}

// Looks at the permission bit instead of trying to write, so the answer also holds for a user whom
// the bits do not stop, such as root. fs::status follows links: asked about a link, it would
// report the target.
bool OwnerMayWrite(const PlatformFolder& folder, const std::string& name) {
  return (fs::status(folder.Native(name)).permissions() & fs::perms::owner_write) !=
         fs::perms::none;
}

TEST(FileOpsTest, SizedFilesAreNewAndZeroFilled) {
  PlatformFolder folder;
  SizedFileResult r = CreateNewFileOfSize(folder.At("sized"), 4096, CreationAccess::kPrivate);
  ASSERT_EQ(r.failed, SizedFileStep::kNone) << r.error.message();
  EXPECT_EQ(folder.Read("sized"), std::string(4096, '\0'));
  // The name is taken by now, so the call must fail at the open step and not resize or reuse the
  // 4096-byte file.
  r = CreateNewFileOfSize(folder.At("sized"), 16, CreationAccess::kPrivate);
  EXPECT_EQ(r.failed, SizedFileStep::kOpen);
  EXPECT_EQ(r.error, std::errc::file_exists);
  r = CreateNewFileOfSize(folder.At("empty"), 0, CreationAccess::kReadableByOthers);
  ASSERT_EQ(r.failed, SizedFileStep::kNone);
  EXPECT_EQ(fs::file_size(folder.Native("empty")), 0u);
}

// Each intention is the same mode whatever the umask.
TEST(FileOpsTest, CreationAccessIsExactPosixModes) {
#ifdef _WIN32
  GTEST_SKIP() << "modes and the umask are POSIX's; Windows files get a security descriptor";
#else
  PlatformFolder folder;
  // A umask of 0277 would cut each of the modes below if it were left to act: 0600 and 0644 would
  // both become 0400, 0700 and 0755 would both become 0500. The exact modes therefore show that
  // the umask has no say. The folder is made before this line, under the usual umask.
  const mode_t previous = ::umask(0277);
  struct Case {
    CreationAccess access;
    mode_t file, folder;
  };
  const Case cases[] = {{CreationAccess::kPrivate, 0600, 0700},
                        {CreationAccess::kReadableByOthers, 0644, 0755}};
  for (const Case& c : cases) {
    // The enum's value in the names keeps the two rounds apart, since each call here has to create
    // something new.
    const std::string tag = std::to_string(static_cast<int>(c.access));
    EXPECT_EQ(CreateNewFileOfSize(folder.At("s" + tag), 1, c.access).failed, SizedFileStep::kNone);
    EXPECT_FALSE(MakeFolder(folder.At("d" + tag), c.access));
    const AppendStream log = OpenAppendStream(folder.At("a" + tag), c.access);
    ASSERT_EQ(log.outcome, AppendOpen::kOpened);
    std::fclose(log.stream);
    struct stat st {};
    for (const char* name : {"s", "a"}) {
      ASSERT_EQ(::stat(folder.At(name + tag).c_str(), &st), 0);
      // 07777 drops the file type from st_mode but keeps the setuid, setgid and sticky bits, so a
      // stray one of those fails the comparison too.
      EXPECT_EQ(st.st_mode & 07777, c.file) << name;
    }
    ASSERT_EQ(::stat(folder.At("d" + tag).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.folder);
  }
  ::umask(previous);
  // The umask is back to its former value here; a private folder takes no access argument and is
  // 0700 by itself.
  std::string made;
  ASSERT_FALSE(MakePrivateFolder(folder.path(), "p-", &made));
  struct stat st {};
  ASSERT_EQ(::stat(made.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
#endif
}

// What is created carries its own descriptor: the owner alone, or the owner
// and read for Everyone; nothing inherited from the folder.
TEST(FileOpsTest, CreationAccessIsAnExplicitWindowsDescriptor) {
#ifndef _WIN32
  GTEST_SKIP() << "security descriptors are Windows' own; POSIX files get exact modes";
#else
  PlatformFolder folder;
  for (const CreationAccess access :
       {CreationAccess::kPrivate, CreationAccess::kReadableByOthers}) {
    const std::string name = "f" + std::to_string(static_cast<int>(access));
    ASSERT_EQ(CreateNewFileOfSize(folder.At(name), 1, access).failed, SizedFileStep::kNone);
    // READ_CONTROL is the right to read the owner and the DACL, which is all that the checks on
    // this handle need.
    win32::UniqueHandle file(CreateFileW(win32::OsPath(folder.At(name)).c_str(), READ_CONTROL,
                                         FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file.ok());
    // The strict private rule holds for both kinds of access, because it objects to foreign
    // writers and not to read access for Everyone.
    EXPECT_EQ(win32::JudgeOpenFile(file.get(), win32::TrustRule::kPrivate).trust,
              win32::Trust::kTrusted);
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetSecurityInfo(file.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    // A null DACL would grant everything to everyone, and it has no entries for the loop below to
    // walk.
    ASSERT_NE(dacl, nullptr);
    bool everyone_reads = false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
      void* ace = nullptr;
      ASSERT_TRUE(GetAce(dacl, i, &ace));
      auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
      if (IsWellKnownSid(reinterpret_cast<PSID>(&allowed->SidStart), WinWorldSid)) {
        everyone_reads = (allowed->Mask & FILE_READ_DATA) != 0;
      }
    }
    // dacl points into descriptor and is not an allocation of its own, so this one call frees
    // both, and only after the last entry was read.
    LocalFree(descriptor);
    EXPECT_EQ(everyone_reads, access == CreationAccess::kReadableByOthers) << name;
  }
#endif
}

TEST(FileOpsTest, RecoverOwnerWriteTouchesOnlyOwnRegularFiles) {
  PlatformFolder folder;
  std::error_code error;
  EXPECT_EQ(RecoverOwnerWrite(folder.At("missing"), &error), OwnerWriteRecovery::kMissing);
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);
  folder.Write("plain", "x");
  EXPECT_EQ(RecoverOwnerWrite(folder.At("plain"), &error), OwnerWriteRecovery::kWritable);
  // The same file goes from writable to read-only and back, so kWritable and kRecovered differ
  // only by the bit that MakeReadOnly removes.
  MakeReadOnly(folder, "plain");
  ASSERT_FALSE(OwnerMayWrite(folder, "plain"));
  EXPECT_EQ(RecoverOwnerWrite(folder.At("plain"), &error), OwnerWriteRecovery::kRecovered)
      << error.message();
  EXPECT_TRUE(OwnerMayWrite(folder, "plain"));
  folder.Write("target", "x");
  MakeReadOnly(folder, "target");
  // Link returns false where no link could be made, and the link checks are then skipped.
  // Otherwise the call must refuse the link itself and leave the target read-only, which the next
  // call to AddOwnerWrite also relies on as its starting state.
  if (folder.Link("target", "link")) {
    EXPECT_EQ(RecoverOwnerWrite(folder.At("link"), &error), OwnerWriteRecovery::kNotRegularFile);
    EXPECT_EQ(error, std::errc::too_many_symbolic_link_levels);
    EXPECT_FALSE(OwnerMayWrite(folder, "target"));
  }
  EXPECT_FALSE(AddOwnerWrite(folder.At("target")));
  EXPECT_TRUE(OwnerMayWrite(folder, "target"));
  EXPECT_EQ(AddOwnerWrite(folder.path()), std::errc::invalid_argument);
}

TEST(FileOpsTest, CreateOrEmptyNeverGoesThroughALink) {
  PlatformFolder folder;
  // The result is an error code, which converts to true on failure: EXPECT_FALSE means that the
  // call succeeded.
  EXPECT_FALSE(CreateOrEmptyFile(folder.At("new.lck")));
  EXPECT_TRUE(fs::exists(folder.Native("new.lck")));
  folder.Write("full.lck", "leftover");
  EXPECT_FALSE(CreateOrEmptyFile(folder.At("full.lck")));
  EXPECT_EQ(fs::file_size(folder.Native("full.lck")), 0u);
  EXPECT_EQ(CreateOrEmptyFile(folder.At("no/such/folder")), std::errc::no_such_file_or_directory);
  // A folder is refused (POSIX: it does not open for writing at all).
  EXPECT_TRUE(CreateOrEmptyFile(folder.path()));
  EXPECT_TRUE(ProbeReadWrite(folder.path()));
  EXPECT_FALSE(ProbeReadWrite(folder.At("full.lck")));
  folder.Write("victim", "keep me");
  if (folder.Link("victim", "link")) {
    EXPECT_EQ(CreateOrEmptyFile(folder.At("link")), std::errc::too_many_symbolic_link_levels);
    EXPECT_EQ(ProbeReadWrite(folder.At("link")), std::errc::too_many_symbolic_link_levels);
  }
  // Stands outside the branch on purpose of both outcomes: the content must survive whether or not
  // a link was made. Had the call followed the link, the file would be empty now.
  EXPECT_EQ(folder.Read("victim"), "keep me");
}

TEST(FileOpsTest, FoldersAreMadeOnceAndPrivateOnesFresh) {
  PlatformFolder folder;
  EXPECT_FALSE(MakeFolder(folder.At("sub"), CreationAccess::kReadableByOthers));
  // An existing folder is an error and not a silent success, so a caller can tell whether it made
  // the folder. Missing parents are not created either, as the next check shows.
  EXPECT_EQ(MakeFolder(folder.At("sub"), CreationAccess::kReadableByOthers),
            std::errc::file_exists);
  EXPECT_EQ(MakeFolder(folder.At("no/such"), CreationAccess::kPrivate),
            std::errc::no_such_file_or_directory);
  std::string first, second;
  ASSERT_FALSE(MakePrivateFolder(folder.path(), "ca-", &first));
  // The same prefix must give a new name each time, and a parent written with a trailing slash
  // must work like one without. The rfind with position 0 below is a test for the prefix alone.
  ASSERT_FALSE(MakePrivateFolder(folder.path() + "/", "ca-", &second));
  EXPECT_NE(first, second);
  EXPECT_TRUE(fs::is_directory(platform_test::PathOf(first)));
  EXPECT_EQ(platform_test::Utf8Of(platform_test::PathOf(second).filename()).rfind("ca-", 0), 0u);
}

TEST(FileOpsTest, AccessReportsTheRuntimeErrno) {
  PlatformFolder folder;
  folder.Write("here", "x");
  EXPECT_FALSE(AccessPath(folder.At("here"), PathAccess::kExists));
  EXPECT_FALSE(AccessPath(folder.At("here"), PathAccess::kReadWrite));
  EXPECT_EQ(AccessPath(folder.At("gone"), PathAccess::kExists),
            std::errc::no_such_file_or_directory);
}

TEST(AppendFileTest, AppendsAndCutsThroughTheStream) {
  PlatformFolder folder;
  AppendStream log = OpenAppendStream(folder.At("log.txt"), CreationAccess::kReadableByOthers);
  ASSERT_EQ(log.outcome, AppendOpen::kOpened) << log.error.message();
  EXPECT_TRUE(log.created);
  std::fputs("one\n", log.stream);
  std::fflush(log.stream);
  // Opened while the first stream is still open, so that two streams write to one file in turn.
  // Each fputs is followed by a flush; without it the text would wait in the stream's own buffer
  // and the order in the file would not be the order of the calls.
  AppendStream second = OpenAppendStream(folder.At("log.txt"), CreationAccess::kReadableByOthers);
  ASSERT_EQ(second.outcome, AppendOpen::kOpened);
  EXPECT_FALSE(second.created);
  std::fputs("two\n", second.stream);
  std::fflush(second.stream);
  std::fputs("three\n", log.stream);
  std::fflush(log.stream);
  // Every write lands at the end; line feeds are stored as they are.
  EXPECT_EQ(folder.Read("log.txt"), "one\ntwo\nthree\n");
  uint64_t size = 0;
  EXPECT_FALSE(StreamFileSize(second.stream, &size));
  // 4 + 4 + 6 bytes for the three lines. Line feeds turned into \r\n would make it 17.
  EXPECT_EQ(size, 14u);
  EXPECT_FALSE(TruncateStreamFile(second.stream));
  // Asked through the other stream, which shows that the cut reached the file itself and not just
  // the state of the stream that made it.
  EXPECT_FALSE(StreamFileSize(log.stream, &size));
  EXPECT_EQ(size, 0u);
  std::fclose(second.stream);
  std::fclose(log.stream);

  EXPECT_EQ(OpenAppendStream(folder.path(), CreationAccess::kPrivate).outcome,
            AppendOpen::kNotRegular);
  folder.Write("victim", "keep");
  if (folder.Link("victim", "link")) {
    EXPECT_EQ(OpenAppendStream(folder.At("link"), CreationAccess::kPrivate).outcome,
              AppendOpen::kNotRegular);
  }
  EXPECT_EQ(folder.Read("victim"), "keep");
}

TEST(HomeFolderTest, TheUserHasOne) {
  const std::string home = HomeFolder();
  // An empty string has to stop the test here, since the check below needs a path.
  ASSERT_FALSE(home.empty());
  EXPECT_TRUE(fs::is_directory(platform_test::PathOf(home))) << home;
}

TEST(SharedLibraryTest, LoadsASystemLibraryAndFindsItsFunctions) {
#ifdef _WIN32
  const char* name = "kernel32.dll";
  const char* symbol = "GetTickCount";
#else
  const char* name = "libc.so.6";
  const char* symbol = "strlen";
#endif
  std::string error;
  void* library = LoadSharedLibrary(name, &error);
  ASSERT_NE(library, nullptr) << error;
  EXPECT_NE(FindSharedLibrarySymbol(library, symbol, &error), nullptr) << error;
  EXPECT_EQ(FindSharedLibrarySymbol(library, "no_such_function_here", &error), nullptr);
  EXPECT_FALSE(error.empty());
  // Cleared so that the message checked last can only come from the failed load, not from the
  // failed symbol lookup before it.
  error.clear();
  EXPECT_EQ(LoadSharedLibrary("no-such-library-anywhere.so", &error), nullptr);
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace corvane::vantor
