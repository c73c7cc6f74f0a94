#include "fs/read_only_recovery.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "fs/file_system_op.h"
#include "support/planted_files.h"
#include "support/posix_only.h"
#include "support/temp_folder.h"
#include "unit/storage/storage_test_util.h"

namespace {

namespace support = corvane::vantor::support;

namespace fs = std::filesystem;
using corvane::vantor::KRD_OK;
using corvane::vantor::KRD_OPEN_FAIL;
using corvane::vantor::KRD_SYSTEM_ERROR;

// Looks at the mode bits and does not try to open the file, because root can write to a 0444 file
// and a trial open would prove nothing. Symbolic links are followed, so for a link this reports on
// its target.
bool OwnerCanWrite(const fs::path& p) {
  return (fs::status(p).permissions() & fs::perms::owner_write) != fs::perms::none;
}

class ReadOnlyRecoveryTest : public ::testing::Test {
 protected:
  fs::path ReadOnlyFile(const char* name) {
    const fs::path p = tmp_.Write(name, "content");
    fs::permissions(p, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    return p;
  }
  support::TempFolder tmp_;
};

TEST_F(ReadOnlyRecoveryTest, StatusRoutineMakesReadOnlyFileWritable) {
  for (const bool logging : {true, false}) {
    for (const bool open_test : {true, false}) {
      SCOPED_TRACE(testing::Message() << "logging=" << logging << " open_test=" << open_test);
      // Each round rewrites the file and sets it back to 0444, so the recovery of the previous
      // round cannot make this one pass.
      const fs::path p = ReadOnlyFile("ro.dat");
      EXPECT_EQ(corvane::krd::_RecoverReadOnlyToNormal(tmp_.Wide("ro.dat"), open_test, logging),
                KRD_OK);
      EXPECT_TRUE(OwnerCanWrite(p));
      EXPECT_EQ(support::TempFolder::Read(p), "content");
    }
  }
}

TEST_F(ReadOnlyRecoveryTest, StatusRoutineEdgeCases) {
  // Nothing to recover.
  EXPECT_EQ(corvane::krd::_RecoverReadOnlyToNormal(tmp_.Wide("missing"), true, false), KRD_OK);
  tmp_.Write("rw.dat", "x");
  EXPECT_EQ(corvane::krd::_RecoverReadOnlyToNormal(tmp_.Wide("rw.dat"), true, true), KRD_OK);

  // A folder cannot be opened as a file.
  fs::create_directory(tmp_.At("folder"));
  EXPECT_EQ(corvane::krd::_RecoverReadOnlyToNormal(tmp_.Wide("folder"), true, false),
            KRD_OPEN_FAIL);
  EXPECT_EQ(corvane::krd::_RecoverReadOnlyToNormal(tmp_.Wide("folder"), false, false), KRD_OK);

  // A name longer than the file system takes: on Linux a path that cannot
  // even be examined (ENAMETOOLONG); Windows answers it as a name no file
  // has (ERROR_FILE_NOT_FOUND, ERROR_INVALID_NAME), so nothing is there.
#ifdef _WIN32
  constexpr corvane::vantor::KRDStatus kTooLong = KRD_OK;
#else
  constexpr corvane::vantor::KRDStatus kTooLong = KRD_SYSTEM_ERROR;
#endif
  const std::wstring too_long = support::JoinedPath(tmp_.Wide(), std::wstring(5000, L'n'));
  EXPECT_EQ(corvane::krd::_RecoverReadOnlyToNormal(too_long, false, true), kTooLong);
  EXPECT_EQ(corvane::krd::_RecoverReadOnlyToNormal(too_long, false, false), kTooLong);
}

// A link planted at the path (symbolic or hard), a special file or another
// user's file is never the way to change some other file's mode: every
// routine leaves them read-only, and none waits on a FIFO.
TEST_F(ReadOnlyRecoveryTest, LinksAndSpecialFilesAreLeftAlone) {
  VT_POSIX_ONLY("FIFOs and symbolic links");
#ifndef _WIN32
  const fs::path victim = ReadOnlyFile("victim");
  fs::create_symlink(victim, tmp_.At("link"));
  fs::create_hard_link(victim, tmp_.At("hardlink"));
  ASSERT_EQ(::mkfifo(tmp_.At("fifo").c_str(), 0444), 0);
  const fs::path foreign = ReadOnlyFile("foreign");
  ASSERT_TRUE(support::GiveToNobody(foreign));
  FileSystem::FileSystemOp op;
  struct Routine {
    const char* what;
    std::function<bool(const std::wstring&)> recovers;  // true: reported as writable
  };
  const Routine routines[] = {
      {"status, open test",
       [](const std::wstring& p) {
         return corvane::krd::_RecoverReadOnlyToNormal(p, true, true) == KRD_OK;
       }},
      {"status",
       [](const std::wstring& p) {
         return corvane::krd::_RecoverReadOnlyToNormal(p, false, false) == KRD_OK;
       }},
      {"plain",
       [](const std::wstring& p) {
         corvane::vantor::RecoverReadOnlyToNormal(p, true);
         return false;
       }},
      {"facade",
       [&op](const std::wstring& p) {
         int32_t code = 0;
         return op.RecoverReadOnlyToNormal(p, &code);
       }},
  };
  for (const Routine& r : routines) {
    for (const char* name : {"link", "hardlink", "fifo", "foreign"}) {
      SCOPED_TRACE(testing::Message() << r.what << " on " << name);
      bool recovered = true;
      EXPECT_TRUE(vantor_test::FinishesWithin(tmp_.At(name),
                                              [&] { recovered = r.recovers(tmp_.Wide(name)); }));
      // With the open test its result counts, and root opens a read-only
      // regular file for writing.
      const bool regular = std::string(name) == "hardlink" || std::string(name) == "foreign";
      if (!(regular && std::string(r.what) == "status, open test")) {
        EXPECT_FALSE(recovered);
      }
      EXPECT_FALSE(OwnerCanWrite(victim));
      EXPECT_FALSE(OwnerCanWrite(foreign));
      EXPECT_TRUE(fs::is_symlink(tmp_.At("link")));
      EXPECT_EQ((fs::symlink_status(tmp_.At("fifo")).permissions() & fs::perms::owner_write),
                fs::perms::none);
    }
  }
#endif
}

TEST_F(ReadOnlyRecoveryTest, PlainRoutineMakesReadOnlyFileWritable) {
  const fs::path p = ReadOnlyFile("log.txt");
  corvane::vantor::RecoverReadOnlyToNormal(tmp_.Wide("log.txt"), false);
  EXPECT_TRUE(OwnerCanWrite(p));
  const fs::path q = ReadOnlyFile("log2.txt");
  corvane::vantor::RecoverReadOnlyToNormal(tmp_.Wide("log2.txt"), true);
  EXPECT_TRUE(OwnerCanWrite(q));
  corvane::vantor::RecoverReadOnlyToNormal(tmp_.Wide("missing"), true);  // no effect, no throw
}

TEST_F(ReadOnlyRecoveryTest, FacadeOperation) {
  FileSystem::FileSystemOp op;
  const fs::path p = ReadOnlyFile("attr.dat");
  int32_t code = 0;
  EXPECT_TRUE(op.RecoverReadOnlyToNormal(tmp_.Wide("attr.dat"), &code));
  EXPECT_TRUE(OwnerCanWrite(p));
  // A second call on the file just recovered succeeds too, so callers need not check the mode
  // first.
  EXPECT_TRUE(op.RecoverReadOnlyToNormal(tmp_.Wide("attr.dat"), &code));  // already writable
  // A path whose attributes cannot be read counts as read-only, and the
  // attempt to change it fails.
  EXPECT_FALSE(op.RecoverReadOnlyToNormal(tmp_.Wide("missing"), &code));
  EXPECT_EQ(code, ENOENT);
}

}  // namespace
