// The native file calls, unique files and lock files, on whatever platform
// the test runs: what each platform can show (links, reparse points, FIFOs,
// devices, long and UNC paths) is tested where it exists.
#include "platform/native_file_io.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>

#include "platform/code_page.h"
#include "platform/lock_file.h"
#include "platform/unique_file.h"
#include "platform_folder.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/win32/win_file.h"
#else
#include <sys/stat.h>
#endif

namespace corvane::vantor {
namespace {

namespace fs = std::filesystem;
using platform_test::PlatformFolder;

// Sets the last write time an hour back, also of a file its writer holds.
void MakeAnHourOld(const std::string& path) {
#ifdef _WIN32
  // FILE_WRITE_ATTRIBUTES is enough to set times. Sharing read, write and delete lets this open
  // succeed beside a handle that a writer still has open.
  win32::UniqueHandle file(CreateFileW(win32::OsPath(path).c_str(), FILE_WRITE_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  // A failed ASSERT in this helper returns from the helper only; the calling test goes on with the
  // failure recorded.
  ASSERT_TRUE(file.ok()) << path;
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER ticks{};
  // A FILETIME counts 100 ns ticks in two 32-bit halves. Joining them in the union lets the
  // subtraction borrow from the high half: one hour is 3600 * 10,000,000 = 36,000,000,000 ticks,
  // more than 32 bits hold.
  ticks.LowPart = now.dwLowDateTime;
  ticks.HighPart = now.dwHighDateTime;
  ticks.QuadPart -= 3600ULL * 10000000ULL;
  const FILETIME old{ticks.LowPart, ticks.HighPart};
  // The two null arguments leave the creation and last access times as they are.
  ASSERT_TRUE(SetFileTime(file.get(), nullptr, nullptr, &old));
#else
  fs::last_write_time(platform_test::PathOf(path),
                      fs::file_time_type::clock::now() - std::chrono::hours(1));
#endif
}

TEST(NativeFileTest, PositionedReadsAndWritesAndTheSize) {
  PlatformFolder folder;
  std::error_code error;
  const OsFileHandle file =
      OsOpenFile(folder.At("data.bin"), OsOpenDisposition::kCreateAlways, &error);
  ASSERT_NE(file, kInvalidOsFile) << error.message();
  size_t done = 0;
  ASSERT_TRUE(OsWriteAt(file, "0123456789", 10, 0, &done, &error)) << error.message();
  // Overwrites bytes 4 and 5 in place, which makes the contents "0123ab6789"; the size checked
  // below is still 10.
  ASSERT_TRUE(OsWriteAt(file, "ab", 2, 4, &done, &error));
  char back[16] = {};
  // Asks for 16 bytes from offset 2, where only 8 are left. A read cut short by the end of the
  // file counts as success, and `done` (8) tells how much of the buffer is valid.
  ASSERT_TRUE(OsReadAt(file, back, sizeof back, 2, &done, &error));
  EXPECT_EQ(std::string(back, done), "23ab6789");
  uint64_t size = 0;
  ASSERT_TRUE(OsFileSize(file, &size, &error));
  EXPECT_EQ(size, 10u);
  ASSERT_TRUE(OsTruncate(file, 3, &error));
  ASSERT_TRUE(OsFlushToDisk(file, &error));
  ASSERT_TRUE(OsFileSize(file, &size, &error));
  EXPECT_EQ(size, 3u);
  EXPECT_TRUE(OsFileIsPrivate(file));
  OsCloseFile(file);

  // Created again: emptied, the same file.
  const OsFileHandle again =
      OsOpenFile(folder.At("data.bin"), OsOpenDisposition::kCreateAlways, &error);
  ASSERT_NE(again, kInvalidOsFile);
  ASSERT_TRUE(OsFileSize(again, &size, &error));
  EXPECT_EQ(size, 0u);
  OsCloseFile(again);

  // A plain read open creates nothing, so a missing name gives the invalid handle and a portable
  // error condition.
  EXPECT_EQ(OsOpenFile(folder.At("missing"), OsOpenDisposition::kOpenRead, &error), kInvalidOsFile);
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

TEST(NativeFileTest, ReplaceMovesOverTheOldFile) {
  PlatformFolder folder;
  folder.Write("new", "fresh");
  folder.Write("old", "stale");
  std::error_code error;
  ASSERT_TRUE(OsReplaceFile(folder.At("new"), folder.At("old"), &error)) << error.message();
  EXPECT_EQ(folder.Read("old"), "fresh");
  EXPECT_FALSE(fs::exists(folder.Native("new")));
  // The first replace moved "new" away, so the same call now has no source; it must report that
  // and not succeed quietly.
  EXPECT_FALSE(OsReplaceFile(folder.At("new"), folder.At("old"), &error));
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);
  // The new file may still be held open by its writer (a unique file is).
  std::string held_path;
  // The path comes back through `held_path`, as the name is chosen by the call. The handle stays
  // open across the replace below and is closed only after it.
  const OsFileHandle held = OsCreateUniqueFile(folder.At("old"), ".tmp", &held_path, &error);
  ASSERT_NE(held, kInvalidOsFile);
  size_t done = 0;
  ASSERT_TRUE(OsWriteAt(held, "newer", 5, 0, &done, &error));
  EXPECT_TRUE(OsReplaceFile(held_path, folder.At("old"), &error)) << error.message();
  OsCloseFile(held);
  EXPECT_EQ(folder.Read("old"), "newer");
}

// A link at the path is refused, never followed: the target stays as it was.
TEST(NativeFileTest, LinksAreRefusedNotFollowed) {
  PlatformFolder folder;
  folder.Write("target", "keep");
  if (!folder.Link("target", "link")) {
    GTEST_SKIP() << "this system lets the test make no symbolic link";
  }
  // The creating disposition is tried too because it would empty the target if it followed the
  // link. The target is read after the loop, so damage by any of the three shows there.
  for (const OsOpenDisposition disposition :
       {OsOpenDisposition::kCreateAlways, OsOpenDisposition::kOpenRead,
        OsOpenDisposition::kOpenReadWrite}) {
    std::error_code error;
    EXPECT_EQ(OsOpenFile(folder.At("link"), disposition, &error), kInvalidOsFile);
    EXPECT_EQ(error, make_error_code(OsFileError::kSymbolicLink));
  }
  EXPECT_EQ(folder.Read("target"), "keep");
  std::error_code error;
  // A folder is refused with a different error than a link, so callers can tell the two apart.
  EXPECT_EQ(OsOpenFile(folder.path(), OsOpenDisposition::kOpenRead, &error), kInvalidOsFile);
  EXPECT_EQ(error, make_error_code(OsFileError::kNotRegularFile));
}

TEST(NativeFileTest, SpecialFilesAreRefusedWithoutWaiting) {
  PlatformFolder folder;
  std::error_code error;
#ifdef _WIN32
  // A device name opens the device wherever it is written.
  EXPECT_EQ(OsOpenFile(folder.At("NUL"), OsOpenDisposition::kOpenRead, &error), kInvalidOsFile);
  EXPECT_EQ(error, make_error_code(OsFileError::kNotRegularFile));
#else
  // Opening a FIFO for reading normally blocks until a writer appears. None ever does here, so an
  // open that waited would hang the test rather than fail it.
  ASSERT_EQ(::mkfifo(folder.At("fifo").c_str(), 0600), 0);
  EXPECT_EQ(OsOpenFile(folder.At("fifo"), OsOpenDisposition::kOpenRead, &error), kInvalidOsFile);
  EXPECT_EQ(error, make_error_code(OsFileError::kNotRegularFile));
  // Any user may normally open this device for reading and writing, so the refusal has to come
  // from the kind of file and not from its permissions.
  EXPECT_EQ(OsOpenFile("/dev/null", OsOpenDisposition::kOpenReadWrite, &error), kInvalidOsFile);
  EXPECT_EQ(error, make_error_code(OsFileError::kNotRegularFile));
#endif
}

TEST(NativeFileTest, NewFilesArePrivateWhateverTheUmask) {
#ifdef _WIN32
  GTEST_SKIP() << "modes and the umask are POSIX's; Windows files get a security descriptor";
#else
  PlatformFolder folder;
  // A umask of 0 removes no bits, so the modes seen below are exactly what the create calls asked
  // for. The umask belongs to the whole process; it is put back before the first ASSERT, which
  // could leave the test early.
  const mode_t previous = ::umask(0);
  std::error_code error;
  const OsFileHandle file = OsOpenFile(folder.At("f"), OsOpenDisposition::kCreateAlways, &error);
  std::string unique_path;
  const OsFileHandle unique = OsCreateUniqueFile(folder.At("u"), ".tmp", &unique_path, &error);
  ::umask(previous);
  ASSERT_NE(file, kInvalidOsFile);
  ASSERT_NE(unique, kInvalidOsFile);
  struct stat st {};
  ASSERT_EQ(::stat(folder.At("f").c_str(), &st), 0);
  // The mask drops the file type but keeps the setuid, setgid and sticky bits, so 0600 means owner
  // read and write and nothing more.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(unique_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  OsCloseFile(file);
  OsCloseFile(unique);
#endif
}

// Long names, both separators, drive-relative and UNC forms reach the same
// files (the plain form stops at MAX_PATH on Windows).
TEST(NativeFileTest, LongPathsWork) {
  PlatformFolder folder;
  std::string deep = folder.path();
  for (int i = 0; i < 6; ++i) {
    // Each level adds a separator and 60 characters, so six levels add 366 to the folder's own
    // path. That passes MAX_PATH (260) while each name stays well below the usual limit of 255.
    deep += "/" + std::string(60, static_cast<char>('a' + i));
    // MakeFolder returns an error, false on success. Each turn makes one level, whose parent the
    // turn before made.
    ASSERT_FALSE(MakeFolder(deep, CreationAccess::kPrivate)) << deep.size();
  }
  ASSERT_GT(deep.size(), 300u);
  std::error_code error;
  const std::string file = deep + "/deep.bin";
  const OsFileHandle handle = OsOpenFile(file, OsOpenDisposition::kCreateAlways, &error);
  ASSERT_NE(handle, kInvalidOsFile) << error.message();
  size_t done = 0;
  EXPECT_TRUE(OsWriteAt(handle, "x", 1, 0, &done, &error));
  OsCloseFile(handle);
  std::string unique_path;
  const OsFileHandle unique = OsCreateUniqueFile(deep + "/u", ".tmp", &unique_path, &error);
  ASSERT_NE(unique, kInvalidOsFile) << error.message();
  OsCloseFile(unique);
  // Source and destination are both long here, so both arguments need the long form.
  EXPECT_TRUE(OsReplaceFile(unique_path, file, &error)) << error.message();
}

TEST(NativeFileTest, WindowsPathFormsAreConvertedAtTheCall) {
#ifndef _WIN32
  GTEST_SKIP() << "drive letters, '\\' separators and UNC names are Windows' own";
#else
  using win32::OsPath;
  // A short path keeps its text, mixed separators included; the rewriting below applies to long
  // ones.
  EXPECT_EQ(OsPath("C:\\short/mixed\\path"), L"C:\\short/mixed\\path");
  // Two UTF-8 bytes become one UTF-16 unit, and the four-byte character becomes a surrogate pair.
  EXPECT_EQ(OsPath("a\xC3\xBC\xF0\x9F\x98\x80"), L"a\u00fc\U0001F600");
  // The explicit length keeps the NUL inside the string. A Windows call would stop at it and act
  // on "a", a different file, so the conversion gives an empty path instead.
  EXPECT_TRUE(OsPath(std::string("a\0b", 3)).empty());
  const std::string segment(100, 'x');
  // The pieces add up to 3 + 100 + 1 + 100 + 3 + 100 + 2 = 309 characters, past MAX_PATH. Windows
  // does not normalize a path that starts with \\?\, so the conversion itself has to turn '/' into
  // '\' and drop the "." part.
  const std::string drive_long = "C:\\" + segment + "/" + segment + "\\.\\" + segment + "\\y";
  EXPECT_EQ(OsPath(drive_long), L"\\\\?\\C:\\" + std::wstring(100, L'x') + L"\\" +
                                    std::wstring(100, L'x') + L"\\" + std::wstring(100, L'x') +
                                    L"\\y");
  // At 317 characters this is long too. For a UNC name the two leading backslashes are replaced by
  // \\?\UNC\, not merely preceded by the prefix.
  const std::string unc_long = "\\\\server\\share\\" + segment + "\\" + segment + "\\" + segment;
  EXPECT_EQ(OsPath(unc_long), L"\\\\?\\UNC\\server\\share\\" + std::wstring(100, L'x') + L"\\" +
                                  std::wstring(100, L'x') + L"\\" + std::wstring(100, L'x'));
  const std::string prefixed = "\\\\?\\C:\\" + segment + "\\" + segment + "\\" + segment;
  EXPECT_EQ(OsPath(prefixed), Utf8ToWide(prefixed));  // taken as it is

  // A path with '\' that names a real file, through a drive letter.
  PlatformFolder folder;
  folder.Write("w.bin", "w");
  std::string back = folder.At("w.bin");
  for (char& c : back) c = c == '/' ? '\\' : c;
  std::error_code error;
  const OsFileHandle file = OsOpenFile(back, OsOpenDisposition::kOpenRead, &error);
  ASSERT_NE(file, kInvalidOsFile) << back << ": " << error.message();
  OsCloseFile(file);
#endif
}

TEST(UniqueFileTest, NamesAreFreshAndOnlyAbandonedFilesGo) {
  PlatformFolder folder;
  const std::string stem = folder.At("cache.dat");
  std::set<std::string> names;
  OsFileHandle held = kInvalidOsFile;
  std::string held_path;
  for (int i = 0; i < 3; ++i) {
    std::string path;
    std::error_code error;
    const OsFileHandle file = OsCreateUniqueFile(stem, ".tmp", &path, &error);
    ASSERT_NE(file, kInvalidOsFile) << error.message();
    EXPECT_TRUE(IsUniqueFileName(platform_test::Utf8Of(platform_test::PathOf(path).filename()),
                                 "cache.dat", ".tmp"))
        << path;
    names.insert(path);
    // The first file stays open to stand for one whose writer is still alive; the other two are
    // closed at once and count as abandoned.
    if (i == 0) {
      held = file;
      held_path = path;
    } else {
      OsCloseFile(file);
    }
  }
  // The set merges equal paths, so three entries prove that no name was given twice.
  EXPECT_EQ(names.size(), 3u);
  folder.Write("cache.dat.not-a-token!.tmp", "other");
  // All three files, the held one too, become 3600 seconds old. The limit of 86400 seconds then
  // spares them all, while the limit of 60 takes the two closed ones.
  for (const std::string& path : names) MakeAnHourOld(path);
  // Fresh files stay; of the old ones only those nobody holds go.
  EXPECT_EQ(OsRemoveAbandonedFiles(stem, ".tmp", 24 * 3600), 0u);
  EXPECT_EQ(OsRemoveAbandonedFiles(stem, ".tmp", 60), 2u);
  EXPECT_TRUE(fs::exists(platform_test::PathOf(held_path)));
  EXPECT_TRUE(fs::exists(folder.Native("cache.dat.not-a-token!.tmp")));
  OsCloseFile(held);
  // Once its handle is closed the first file is abandoned like the others, and it is the only one
  // left to remove.
  EXPECT_EQ(OsRemoveAbandonedFiles(stem, ".tmp", 60), 1u);
}

TEST(LockFileTest, EnsureCreatesOnceAndRefusesWhatIsNotOurs) {
  PlatformFolder folder;
  // Taken before the first lock file call and declared before the pin, so it is released only
  // after the pin has been destroyed.
  std::lock_guard<std::mutex> turn(ProcessLockFileMutex());
  const LockFileCheck created = EnsureLockFile(folder.At("roll.lck"));
  EXPECT_EQ(created.state, LockFileState::kCreated) << created.error.message();
  EXPECT_TRUE(created.access_set) << created.access_error.message();
  const LockFileCheck existed = EnsureLockFile(folder.At("roll.lck"));
  EXPECT_EQ(existed.state, LockFileState::kExisted);
  EXPECT_EQ(EnsureLockFile(folder.path()).state, LockFileState::kNotRegular);
  if (folder.Link("roll.lck", "link.lck")) {
    // The link leads to a valid lock file, yet both the check and the pin judge the link itself
    // and refuse it.
    EXPECT_EQ(EnsureLockFile(folder.At("link.lck")).state, LockFileState::kNotRegular);
    EXPECT_FALSE(PinnedLockFile(folder.At("link.lck")).ok());
  }
  const PinnedLockFile pin(folder.At("roll.lck"));
  EXPECT_TRUE(pin.ok()) << pin.error().message();
  EXPECT_TRUE(pin.StillAt(folder.At("roll.lck")));
  // Moved away (its handle lets others rename it) and another file put at
  // the name: the pin no longer stands for the name.
  fs::rename(folder.Native("roll.lck"), folder.Native("moved.lck"));
  // The name exists again but with another file behind it, so StillAt has to compare the files;
  // finding something at the path is not enough.
  folder.Write("roll.lck", "");
  EXPECT_FALSE(pin.StillAt(folder.At("roll.lck")));
  EXPECT_TRUE(pin.StillAt(folder.At("moved.lck")));
}

// Two handles of one process exclude each other on Windows, so the bound on
// the wait shows in one process; POSIX record locks belong to the process
// (the log tests take them across processes).
TEST(LockFileTest, AHeldLockIsWaitedForWithinTheLimitOnly) {
#ifndef _WIN32
  GTEST_SKIP() << "POSIX record locks do not exclude the threads of one process";
#else
  PlatformFolder folder;
  std::lock_guard<std::mutex> turn(ProcessLockFileMutex());
  // The file has to exist before the two pins below can open it.
  ASSERT_EQ(EnsureLockFile(folder.At("roll.lck")).state, LockFileState::kCreated);
  PinnedLockFile first(folder.At("roll.lck"));
  PinnedLockFile second(folder.At("roll.lck"));
  ASSERT_TRUE(first.ok() && second.ok());
  std::error_code error;
  // A limit of zero means a single try without waiting, which is enough while nobody holds the
  // lock.
  ASSERT_EQ(first.LockExclusive(std::chrono::milliseconds(0), &error), LockWait::kLocked);
  // The first pin keeps the lock throughout, so this wait can end only by its 50 ms limit.
  EXPECT_EQ(second.LockExclusive(std::chrono::milliseconds(50), &error), LockWait::kTimedOut);
  // Unlock returns an error, false on success. The second pin then gets the lock with no wait,
  // which shows that the release took effect.
  EXPECT_FALSE(first.Unlock());
  EXPECT_EQ(second.LockExclusive(std::chrono::milliseconds(0), &error), LockWait::kLocked);
  EXPECT_FALSE(second.Unlock());
#endif
}

}  // namespace
}  // namespace corvane::vantor
