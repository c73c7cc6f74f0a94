#include "fs/file_system_op.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "fs/native_path.h"
#include "platform/native_file_io.h"
#include "platform/path_text.h"
#include "platform/process_info.h"
#include "support/loaded_library.h"
#include "support/posix_only.h"
#include "support/scoped_state.h"
#include "support/temp_folder.h"
#include "unit/storage/storage_test_util.h"

namespace {

namespace support = corvane::vantor::support;

namespace fs = std::filesystem;
using FileSystem::FileOpError;
using FileSystem::FileSystemOp;

// The value FileSize and AvailableSpace return on failure: all 64 bits set, since 0 is a valid
// size.
constexpr uint64_t kAllOnes = ~uint64_t{0};

class FileSystemOpTest : public ::testing::Test {
 protected:
  FileSystemOp op_;
  support::TempFolder tmp_;
  // Reused by successive calls within a test, so a code check after a success also shows that
  // nothing was left over from an earlier failure.
  FileOpError err_;
};

TEST_F(FileSystemOpTest, ExistenceCoversFilesAndFoldersButNotMissingPaths) {
  tmp_.Write("file.txt", "x");
  fs::create_directory(tmp_.At("dir"));
  EXPECT_TRUE(op_.FileExists(tmp_.Wide("file.txt"), &err_));
  EXPECT_TRUE(op_.FileExists(tmp_.Wide("dir"), &err_));
  // The error record is optional: a null pointer is accepted here.
  EXPECT_FALSE(op_.FileExists(tmp_.Wide("missing"), nullptr));
  EXPECT_TRUE(op_.IsDirectory(tmp_.Wide("dir"), &err_));
  EXPECT_FALSE(op_.IsDirectory(tmp_.Wide("file.txt"), &err_));
}

// Wide paths beyond ASCII reach the disk as UTF-8, whatever the locale.
TEST_F(FileSystemOpTest, NonAsciiNamesRoundTrip) {
  const std::wstring folder = tmp_.Wide("\u041f\u0430\u043f\u043a\u0430 caf\u00e9");
  ASSERT_TRUE(op_.CreateDirectory(folder, &err_)) << err_.message;
  EXPECT_TRUE(fs::is_directory(tmp_.At("\u041f\u0430\u043f\u043a\u0430 caf\u00e9")));
  ASSERT_TRUE(op_.CreateFileOfSize(support::JoinedPath(folder, L"\u00fc.bin"), 3, 0, &err_))
      << err_.message;
  std::vector<std::wstring> entries;
  ASSERT_TRUE(op_.ListDirectory(folder, false, &entries, &err_));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0], support::JoinedPath(folder, L"\u00fc.bin"));
  EXPECT_EQ(op_.FileSize(entries[0], &err_), 3u);
}

TEST_F(FileSystemOpTest, ErrorPathsFillTheRecord) {
  const std::wstring missing = tmp_.Wide("missing");
  struct Case {
    const char* what;
    uint64_t result;
    uint64_t expected;
  };
  FileOpError size_err, space_err, remove_all_err;
  // The calls run while the array is being built, so both error records are already filled when
  // the checks below read them.
  const Case cases[] = {
      {"FileSize", op_.FileSize(missing, &size_err), kAllOnes},
      {"AvailableSpace", op_.AvailableSpace(missing, &space_err), kAllOnes},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
  EXPECT_EQ(size_err.code, ENOENT);
  EXPECT_FALSE(size_err.message.empty());
  EXPECT_FALSE(size_err.WideMessage().empty());
  EXPECT_EQ(space_err.code, ENOENT);

  FileOpError rename_err;
  op_.Rename(missing, tmp_.Wide("other"), &rename_err);
  EXPECT_EQ(rename_err.code, ENOENT);

  // Removing something that is not there returns false but is no error, so callers must look at
  // the code to tell the two apart.
  FileOpError remove_err;
  EXPECT_FALSE(op_.Remove(missing, &remove_err));
  EXPECT_EQ(remove_err.code, 0);

  FileOpError copy_err;
  op_.CopyFile(missing, tmp_.Wide("copy"), &copy_err);
  EXPECT_NE(copy_err.code, 0);

  // The old entry must be gone after the failure, so a caller cannot take leftovers for a listing.
  std::vector<std::wstring> entries = {L"stale"};
  FileOpError list_err;
  EXPECT_FALSE(op_.ListDirectory(missing, true, &entries, &list_err));
  EXPECT_TRUE(entries.empty());
  EXPECT_EQ(list_err.code, ENOENT);
  EXPECT_FALSE(op_.ListDirectory(tmp_.Wide(), true, nullptr, &list_err));

  // A success after a failure leaves a clean record.
  tmp_.Write("present", "abc");
  EXPECT_EQ(op_.FileSize(tmp_.Wide("present"), &size_err), 3u);
  EXPECT_EQ(size_err.code, 0);
  EXPECT_TRUE(size_err.message.empty());
}

TEST_F(FileSystemOpTest, CopyFileHonoursOverwrite) {
  tmp_.Write("a", "new");
  const fs::path b = tmp_.Write("b", "old");
  // The overload without the overwrite flag refuses an existing target and leaves its content as
  // it was.
  op_.CopyFile(tmp_.Wide("a"), tmp_.Wide("b"), &err_);
  EXPECT_EQ(err_.code, EEXIST);
  EXPECT_EQ(support::TempFolder::Read(b), "old");
  op_.CopyFile(tmp_.Wide("a"), tmp_.Wide("b"), true, &err_);
  EXPECT_EQ(err_.code, 0);
  EXPECT_EQ(support::TempFolder::Read(b), "new");
}

TEST_F(FileSystemOpTest, RemoveAndRemoveAll) {
  tmp_.Write("tree/x", "1");
  tmp_.Write("tree/sub/y", "2");
  // The count includes folders and the root itself: tree, tree/x, tree/sub and tree/sub/y make 4.
  EXPECT_EQ(op_.RemoveAll(tmp_.Wide("tree"), &err_), 4u);
  EXPECT_FALSE(fs::exists(tmp_.At("tree")));
  tmp_.Write("single", "1");
  EXPECT_TRUE(op_.Remove(tmp_.Wide("single"), &err_));
}

TEST_F(FileSystemOpTest, ListDirectoryRelativeAndAbsolute) {
  tmp_.Write("list/one", "1");
  support::ScopedCurrentPath cwd(tmp_.path());
  std::vector<std::wstring> relative, absolute;
  ASSERT_TRUE(op_.ListDirectory(L"list", false, &relative, &err_));
  ASSERT_TRUE(op_.ListDirectory(L"list", true, &absolute, &err_));
  ASSERT_EQ(relative.size(), 1u);
  ASSERT_EQ(absolute.size(), 1u);
  EXPECT_EQ(relative[0], support::JoinedPath(L"list", L"one"));
  EXPECT_EQ(fs::path(FileSystem::NativePath(absolute[0])),
            fs::canonical(tmp_.path()) / "list" / "one");
}

TEST_F(FileSystemOpTest, CreateDirectoryOnExistingFolderIsFalseWithoutError) {
  EXPECT_TRUE(op_.CreateDirectory(tmp_.Wide("d"), &err_));
  // False here means that nothing was created; the code of 0 marks it as no failure.
  EXPECT_FALSE(op_.CreateDirectory(tmp_.Wide("d"), &err_));
  EXPECT_EQ(err_.code, 0);
}

TEST_F(FileSystemOpTest, CopyDirectory) {
  tmp_.Write("src/a.txt", "A");
  tmp_.Write("src/sub/b.txt", "B");

  // Flat copy: files only.
  ASSERT_TRUE(op_.CopyDirectory(tmp_.Wide("src"), tmp_.Wide("flat"), false, false, &err_));
  EXPECT_EQ(support::TempFolder::Read(tmp_.At("flat/a.txt")), "A");
  EXPECT_FALSE(fs::exists(tmp_.At("flat/sub")));

  // The last flag turns on recursion: the same source now brings sub/b.txt along, which the flat
  // copy left out.
  ASSERT_TRUE(op_.CopyDirectory(tmp_.Wide("src"), tmp_.Wide("deep"), false, true, &err_));
  EXPECT_EQ(support::TempFolder::Read(tmp_.At("deep/sub/b.txt")), "B");

  // An existing destination ends the copy at once.
  fs::create_directory(tmp_.At("existing"));
  EXPECT_FALSE(op_.CopyDirectory(tmp_.Wide("src"), tmp_.Wide("existing"), true, true, &err_));
  EXPECT_TRUE(fs::is_empty(tmp_.At("existing")));

  // A source that is a file or is missing is refused, and for the file case the destination is
  // shown not to have been created.
  EXPECT_FALSE(op_.CopyDirectory(tmp_.Wide("src/a.txt"), tmp_.Wide("x"), false, false, &err_));
  EXPECT_FALSE(op_.CopyDirectory(tmp_.Wide("none"), tmp_.Wide("y"), false, false, &err_));
  EXPECT_FALSE(fs::exists(tmp_.At("x")));
}

TEST_F(FileSystemOpTest, CreateFileOfSize) {
  const std::wstring path = tmp_.Wide("sized.bin");
  ASSERT_TRUE(op_.CreateFileOfSize(path, 4096, 0, &err_)) << err_.message;
  const std::string bytes = support::TempFolder::Read(tmp_.At("sized.bin"));
  EXPECT_EQ(bytes, std::string(4096, '\0'));
  if (support::kPosixModes) {
    EXPECT_EQ(fs::status(tmp_.At("sized.bin")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
  // Windows has no mode bits: the file's security descriptor lets nobody
  // else write it (on Linux the same question asked of the mode).
  std::error_code open_error;
  const corvane::vantor::OsFileHandle sized = corvane::vantor::OsOpenFile(
      FileSystem::NativePathText(path), corvane::vantor::OsOpenDisposition::kOpenRead, &open_error);
  ASSERT_NE(sized, corvane::vantor::kInvalidOsFile) << open_error.message();
  EXPECT_TRUE(corvane::vantor::OsFileIsPrivate(sized));
  corvane::vantor::OsCloseFile(sized);

  EXPECT_FALSE(op_.CreateFileOfSize(path, 16, 0, &err_));
  EXPECT_EQ(err_.code, EEXIST);
  EXPECT_EQ(err_.message,
            "failed to open file:" + corvane::vantor::PathToUtf8(FileSystem::NativePath(path)));
  EXPECT_EQ(fs::file_size(tmp_.At("sized.bin")), 4096u);

  ASSERT_TRUE(op_.CreateFileOfSize(tmp_.Wide("empty.bin"), 0, 0644, &err_)) << err_.message;
  EXPECT_EQ(fs::file_size(tmp_.At("empty.bin")), 0u);
}

TEST_F(FileSystemOpTest, CreateEmptyFileTruncatesOrReportsErrno) {
  tmp_.Write("lock.lck", "leftover");
  int32_t code = -1;
  EXPECT_TRUE(op_.CreateEmptyFile(tmp_.Wide("lock.lck"), &code));
  EXPECT_EQ(fs::file_size(tmp_.At("lock.lck")), 0u);
  // Missing parent folders are not created on the way; the errno comes back through the plain
  // integer instead of a FileOpError.
  EXPECT_FALSE(op_.CreateEmptyFile(tmp_.Wide("no/such/folder"), &code));
  EXPECT_EQ(code, ENOENT);
}

// Creating or emptying a file never goes through a link planted at its name
// nor waits on a FIFO there; new files get exactly the mode asked for,
// whatever the umask.
TEST_F(FileSystemOpTest, FilesAreCreatedWithoutFollowingLinksAndWithExactModes) {
  VT_POSIX_ONLY("FIFOs, hard links and permission bits under a umask");
#ifndef _WIN32
  const fs::path victim = tmp_.Write("victim", "keep me");
  fs::create_symlink(victim, tmp_.At("link"));
  fs::create_hard_link(victim, tmp_.At("hardlink"));
  ASSERT_EQ(::mkfifo(tmp_.At("fifo").c_str(), 0666), 0);
  for (const char* name : {"link", "hardlink", "fifo"}) {
    SCOPED_TRACE(name);
    int32_t code = 0;
    bool emptied = true;
    EXPECT_TRUE(vantor_test::FinishesWithin(
        tmp_.At(name), [&] { emptied = op_.CreateEmptyFile(tmp_.Wide(name), &code); }));
    EXPECT_FALSE(emptied);
    EXPECT_NE(code, 0);
    EXPECT_FALSE(op_.CreateFileOfSize(tmp_.Wide(name), 16, 0, &err_));
  }
  EXPECT_EQ(support::TempFolder::Read(victim), "keep me");

  for (const mode_t mask : {mode_t{0}, mode_t{0277}}) {
    SCOPED_TRACE(testing::Message() << "umask " << std::oct << mask);
    support::ScopedUmask umask(mask);
    const std::string sized = "sized" + std::to_string(mask);
    const std::string empty = "empty" + std::to_string(mask);
    ASSERT_TRUE(op_.CreateFileOfSize(tmp_.Wide(sized), 8, 0, &err_)) << err_.message;
    EXPECT_EQ(vantor_test::ModeOf(tmp_.At(sized)), 0600u);
    ASSERT_TRUE(op_.CreateFileOfSize(tmp_.Wide(sized + "b"), 8, 0644, &err_)) << err_.message;
    EXPECT_EQ(vantor_test::ModeOf(tmp_.At(sized + "b")), 0644u);
    int32_t code = 0;
    ASSERT_TRUE(op_.CreateEmptyFile(tmp_.Wide(empty), &code));
    EXPECT_EQ(vantor_test::ModeOf(tmp_.At(empty)), 0600u);
  }
#endif
}

TEST_F(FileSystemOpTest, AccessReportsErrnoOfTheNarrowPath) {
  tmp_.Write("here", "x");
  int32_t code = 0;
  EXPECT_TRUE(op_.Access(corvane::vantor::PathToUtf8(tmp_.At("here")), 0, &code));
  // A narrow form that lost a character names another (missing) file.
  EXPECT_FALSE(op_.Access(corvane::vantor::PathToUtf8(tmp_.At("h?re")), 0, &code));
  EXPECT_EQ(code, ENOENT);
  EXPECT_FALSE(op_.Access(corvane::vantor::PathToUtf8(tmp_.At("gone")), 0, nullptr));
}

TEST_F(FileSystemOpTest, ModuleAndExecutableFolders) {
  std::wstring exe, own, libc, null_module;
  ASSERT_TRUE(op_.GetExecutablePath(&exe, &err_));
  ASSERT_TRUE(op_.GetModulePath(corvane::vantor::OwnModuleHandle(), &own, &err_));
  ASSERT_TRUE(op_.GetModulePath(nullptr, &null_module, &err_));
  // The layers are linked statically into the test program.
  EXPECT_EQ(own, exe);
  EXPECT_EQ(null_module, exe);
  ASSERT_FALSE(exe.empty());
  // The folder ends in the platform's separator ('/'; '\\' on Windows).
  EXPECT_EQ(exe.back(), static_cast<wchar_t>(corvane::vantor::kPathSeparator));
  EXPECT_TRUE(fs::exists(FileSystem::NativePath(exe + L"unit_fs")) ||
              fs::exists(FileSystem::NativePath(exe + L"unit_fs.exe")));

  // An address inside a shared library names that library's folder (on
  // Windows a module handle is such an address too).
  ASSERT_TRUE(op_.GetModulePath(support::SystemLibraryAddress(), &libc, &err_));
  EXPECT_NE(libc, exe);
  EXPECT_EQ(libc.back(), static_cast<wchar_t>(corvane::vantor::kPathSeparator));
  EXPECT_TRUE(fs::is_directory(FileSystem::NativePath(libc)));

  EXPECT_FALSE(op_.GetModulePath(reinterpret_cast<const void*>(16), &libc, &err_));
  EXPECT_NE(err_.code, 0);
  EXPECT_EQ(err_.message, "cannot get module path.");
  EXPECT_FALSE(op_.GetModulePath(nullptr, nullptr, &err_));
}

TEST_F(FileSystemOpTest, CurrentAndTemporaryFolders) {
  std::wstring current, temp;
  {
    support::ScopedCurrentPath cwd(tmp_.path());
    ASSERT_TRUE(op_.GetCurrentPath(&current, &err_));
  }
  EXPECT_EQ(FileSystem::NativePath(current), fs::canonical(tmp_.path()));
  {
    support::ScopedTempFolderEnv env(tmp_.path());
    ASSERT_TRUE(op_.GetSystemTempPath(&temp, &err_));
    EXPECT_EQ(temp, tmp_.SystemSpelling());
  }
  {
    support::ScopedTempFolderEnv env(tmp_.At("missing"));
    temp = L"stale";
    EXPECT_FALSE(op_.GetSystemTempPath(&temp, &err_));
    EXPECT_TRUE(temp.empty());
    EXPECT_NE(err_.code, 0);
  }
}

}  // namespace
