#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <future>
#include <regex>
#include <thread>

#include "log_test_util.h"
#include "logging/log.h"
#include "platform/home_folder.h"
#include "platform/lock_file.h"
#include "support/posix_only.h"
#include "support/this_program.h"

namespace corvane::vantor::log_test {
namespace {

constexpr size_t kMiB = 1048576;

class LogFileTest : public LogTest {
 protected:
  std::map<std::string, std::string> Keys(std::map<std::string, std::string> extra) {
    auto keys = Defaults();
    for (auto& [k, v] : extra) keys[k] = v;
    return keys;
  }
  static void Write(CCNamedLog& named, int n, const char* text = "line") {
    for (int i = 0; i < n; ++i) VT_LOG(&named, VT_INFO, "{0} {1}", text, i);
  }
  // Makes `log` with `extra` settings and its diagnostics on standard output,
  // writes `n` lines and answers what it said meanwhile.
  std::string WriteSaying(std::shared_ptr<CCLog>& log, std::map<std::string, std::string> extra,
                          int n) {
    extra["LogEnableStdOutput"] = "1";
    ::testing::internal::CaptureStdout();
    log = MakeLog(Keys(extra));
    CCNamedLog named(log, L"GLOB");
    Write(named, n);
    return ::testing::internal::GetCapturedStdout();
  }
};

TEST_F(LogFileTest, LinesAreWrittenInBatchesAboveLogBuf) {
  auto log = MakeLog(Keys({{"LogBuf", "32"}}));
  ASSERT_TRUE(log->file_open());
  auto named_log = std::make_shared<CCNamedLog>(log, L"GLOB");
  CCNamedLog& named = *named_log;
  Write(named, 32);
  EXPECT_EQ(log->queued_lines(), 32u);
  EXPECT_EQ(fs::file_size(LogFile()), 0u);
  Write(named, 1);  // the 33rd line writes all 33
  EXPECT_EQ(log->queued_lines(), 0u);
  EXPECT_EQ(Lines(ReadAll(LogFile())).size(), 33u);

  Write(named, 5);
  EXPECT_TRUE(log->Flush(10));  // fewer than the threshold: nothing yet
  EXPECT_EQ(log->queued_lines(), 5u);
  EXPECT_TRUE(log->Flush(0));
  EXPECT_EQ(log->queued_lines(), 0u);
  const auto lines = Lines(ReadAll(LogFile()));
  ASSERT_EQ(lines.size(), 38u);
  EXPECT_NE(lines[37].find("\tline 4"), std::string::npos);

  Write(named, 3);
  named_log.reset();
  log.reset();  // destruction writes what is still queued
  EXPECT_EQ(Lines(ReadAll(LogFile())).size(), 41u);
}

TEST_F(LogFileTest, ConcurrentWritersKeepLinesWhole) {
  auto log = MakeLog(Keys({{"LogBuf", "32"}}));
  auto named = std::make_shared<CCNamedLog>(log, L"FILE");
  // A second log object on the same file, as a bootstrap log would be.
  auto other = MakeLog(Keys({{"LogBuf", "5"}}));
  auto other_named = std::make_shared<CCNamedLog>(other, L"BHVR");
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        VT_LOG(t % 2 ? named : other_named, VT_INFO, "thread {0} line {1} {2}", t, i,
               std::string(static_cast<size_t>(i % 50), 'z'));
      }
    });
  }
  for (auto& th : threads) th.join();
  named.reset();
  other_named.reset();
  log.reset();
  other.reset();
  const auto lines = Lines(ReadAll(LogFile()));
  ASSERT_EQ(lines.size(), 1800u);
  const std::regex whole(R"(^.* \[(FILE|BHVR)\] \[ INFO\] .*\tthread \d line \d+ z*$)");
  for (const auto& l : lines) ASSERT_TRUE(std::regex_match(l, whole)) << l;
}

TEST_F(LogFileTest, RotationShiftsNumberedBackups) {
  const std::string big(kMiB, 'x');
  WriteAll(LogFile(), big);
  WriteAll(Backup(1), "old one\n");
  WriteAll(Backup(2), "old two\n");
  auto log = MakeLog(Keys({{"LogFileSize", "1"}, {"LogFileRotateNum", "2"}, {"LogBuf", "0"}}));
  CCNamedLog named(log, L"GLOB");
  Write(named, 1, "after rotation");
  EXPECT_EQ(ReadAll(Backup(1)), big);
  EXPECT_EQ(ReadAll(Backup(2)), "old one\n");
  EXPECT_FALSE(fs::exists(Backup(3)));
  const auto lines = Lines(ReadAll(LogFile()));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\tafter rotation 0"), std::string::npos);

  // Below the limit again: no further rotation.
  Write(named, 3);
  EXPECT_EQ(ReadAll(Backup(1)), big);
  EXPECT_EQ(Lines(ReadAll(LogFile())).size(), 4u);
}

TEST_F(LogFileTest, NoBackupsKeptWithRotateNumZero) {
  WriteAll(LogFile(), std::string(kMiB + 10, 'x'));
  auto log = MakeLog(Keys({{"LogFileSize", "1"}, {"LogFileRotateNum", "0"}, {"LogBuf", "0"}}));
  CCNamedLog named(log, L"GLOB");
  Write(named, 1);
  EXPECT_FALSE(fs::exists(Backup(1)));
  EXPECT_EQ(Lines(ReadAll(LogFile())).size(), 1u);
}

TEST_F(LogFileTest, SizeLimitDoesNotWrapAt32Bits) {
  // 4096 MiB is 2^32 bytes: taken in 32 bits the limit would be 0 and every
  // line would rotate the file.
  WriteAll(LogFile(), "kept\n");
  auto log = MakeLog(Keys({{"LogFileSize", "4096"}, {"LogFileRotateNum", "2"}, {"LogBuf", "0"}}));
  CCNamedLog named(log, L"GLOB");
  Write(named, 2);
  EXPECT_FALSE(fs::exists(Backup(1)));
  const auto lines = Lines(ReadAll(LogFile()));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "kept");
}

TEST_F(LogFileTest, LockFileIsCreatedOwnerOnly) {
  auto log = MakeLog(Keys({}));
  // In the temporary folder as the system names it (on Windows with its drive).
  EXPECT_EQ(support::WideText(log->lock_file_path()), support::SystemSpelling(LockFile()));
  ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(LockFile())));
  if (support::kPosixModes) {
    EXPECT_EQ(fs::status(LockFile()).permissions() & fs::perms::all,
              fs::perms(0600));  // set on the descriptor, whatever the umask
  }
  EXPECT_TRUE(log->uses_file_lock());
}

TEST_F(LogFileTest, ExistingLockFileIsNotTruncated) {
  WriteAll(LockFile(), "some bytes");
  fs::permissions(LockFile(), fs::perms(0664));  // as earlier versions left it
  auto log = MakeLog(Keys({}));
  EXPECT_EQ(ReadAll(LockFile()), "some bytes");
  if (support::kPosixModes) {
    EXPECT_EQ(fs::status(LockFile()).permissions() & fs::perms::all, fs::perms(0600));
  }
}

// Anything but a regular file of ours at the lock path is left alone, and the
// log goes on without the cross-process lock.
TEST_F(LogFileTest, UnsafeLockPathIsRefused) {
  VT_POSIX_ONLY("another uid's files, FIFOs and symbolic links at the lock path");
#ifndef _WIN32
  const passwd* nobody = getpwnam("nobody");
  const fs::path victim = root_ / "victim.txt";
  const fs::path dangling_target = root_ / "not_there";
  const std::string not_regular =
      "is not a regular file, the log goes on without the cross-process lock";
  const struct {
    const char* what;
    std::function<void()> make;
    std::string said;
  } cases[] = {
      {"symlink to a file", [&] { fs::create_symlink(victim, LockFile()); }, not_regular},
      {"dangling symlink", [&] { fs::create_symlink(dangling_target, LockFile()); }, not_regular},
      {"folder", [&] { fs::create_directory(LockFile()); }, not_regular},
      {"nobody's file",
       [&] {
         WriteAll(LockFile(), "");
         ASSERT_NE(nobody, nullptr);
         ASSERT_EQ(chown(LockFile().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
       },
       "belongs to another user, the log goes on without the cross-process lock"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(LockFile());
    fs::remove(LogFile());
    WriteAll(victim, "precious");
    fs::permissions(victim, fs::perms(0600));
    c.make();

    std::shared_ptr<CCLog> log;
    const std::string out = WriteSaying(log, {{"LogBuf", "0"}}, 3);

    EXPECT_EQ(ReadAll(victim), "precious");
    EXPECT_EQ(fs::status(victim).permissions() & fs::perms::all, fs::perms(0600));
    EXPECT_FALSE(fs::exists(dangling_target));
    EXPECT_FALSE(log->uses_file_lock());
    EXPECT_NE(out.find(c.said), std::string::npos) << out;
    EXPECT_EQ(Lines(ReadAll(LogFile())).size(), 3u);
  }
#endif
}

// The log file and its backups sit in a folder other users may write to: a
// link or special file planted at one of their names is never written
// through, followed or renamed.
TEST_F(LogFileTest, UnsafeLogPathsAreRefused) {
  VT_POSIX_ONLY("another uid's files, FIFOs and symbolic links at the log path");
#ifndef _WIN32
  const passwd* nobody = getpwnam("nobody");
  const fs::path victim = root_ / "victim.txt";
  const std::string refused = "is not a regular file (a symbolic link, folder or special file)";
  const struct {
    const char* what;
    std::function<void()> make;
    bool opened;
    std::string said;
  } cases[] = {
      {"symlink at the log", [&] { fs::create_symlink(victim, LogFile()); }, false, refused},
      {"pipe at the log", [&] { ASSERT_EQ(mkfifo(LogFile().c_str(), 0666), 0); }, false, refused},
      {"nobody's log",
       [&] {
         WriteAll(LogFile(), "");
         ASSERT_NE(nobody, nullptr);
         ASSERT_EQ(chown(LogFile().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
       },
       false, "belongs to another user, not opened"},
      // The rotation's targets and sources: the oversized log moves to _1
      // over a link there, and a link as backup _1 is not moved to _2.
      {"symlink at backup 1",
       [&] {
         WriteAll(LogFile(), std::string(kMiB, 'x'));
         fs::create_symlink(victim, Backup(1));
       },
       true, ""},
      {"symlink as backup 1, 2 kept",
       [&] {
         WriteAll(LogFile(), std::string(kMiB, 'x'));
         fs::create_symlink(victim, Backup(1));
         WriteAll(Backup(2), "old two\n");
       },
       true, "is not a regular file, left in place"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const fs::path& p : {LogFile(), Backup(1), Backup(2), Backup(3)}) fs::remove(p);
    WriteAll(victim, "precious");
    fs::permissions(victim, fs::perms(0600));
    c.make();

    std::shared_ptr<CCLog> log;
    const std::string out =
        WriteSaying(log, {{"LogBuf", "0"}, {"LogFileSize", "1"}, {"LogFileRotateNum", "3"}}, 2);

    EXPECT_EQ(ReadAll(victim), "precious");
    EXPECT_EQ(fs::status(victim).permissions() & fs::perms::all, fs::perms(0600));
    EXPECT_EQ(log->file_open(), c.opened);
    EXPECT_NE(out.find(c.said), std::string::npos) << out;
    if (!c.opened) continue;
    EXPECT_EQ(Lines(ReadAll(LogFile())).size(), 2u);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Backup(1))));
    EXPECT_EQ(fs::file_size(Backup(1)), kMiB);
  }
#endif
}

// A folder planted at a backup name cannot be renamed over. The backups take
// the names around it; when no name is left the oversized file is written on,
// never emptied (its history stays), up to twice its limit, and then no more
// lines are written to it (said once).
TEST_F(LogFileTest, FolderAtABackupNameNeverEmptiesTheLog) {
  const std::string big(kMiB, 'x');
  const struct {
    const char* what;
    int rotate_num;
    bool moved;        // the oversized file went to a backup
    int backup;        // which one
    const char* said;  // a diagnostic of the rotation
  } cases[] = {
      {"folder at _1 of 3", 3, true, 2, "vantorlib_diagnostic_1.log is a folder, skipped"},
      {"folder at _1, the only name", 1, false, 0, "could not be moved aside"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const fs::path& p : {LogFile(), Backup(1), Backup(2), Backup(3)}) fs::remove_all(p);
    WriteAll(LogFile(), big);
    fs::create_directory(Backup(1));
    std::shared_ptr<CCLog> log;
    const std::string out = WriteSaying(
        log,
        {{"LogBuf", "0"}, {"LogFileSize", "1"}, {"LogFileRotateNum", std::to_string(c.rotate_num)}},
        3);
    EXPECT_NE(out.find(c.said), std::string::npos) << out;
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(Backup(1))));
    ASSERT_TRUE(log->file_open());
    const std::string now = ReadAll(LogFile());
    if (c.moved) {
      EXPECT_TRUE(ReadAll(Backup(c.backup)) == big);  // (not printed: a MiB)
      EXPECT_EQ(Lines(now).size(), 3u);
      continue;
    }
    // Kept and written on: the old lines first, the new ones after them.
    ASSERT_GT(now.size(), big.size());
    EXPECT_TRUE(now.compare(0, big.size(), big) == 0);
    EXPECT_EQ(Lines(now.substr(big.size())).size(), 3u);

    // Up to twice the limit, then nothing more is written.
    ::testing::internal::CaptureStdout();
    {
      CCNamedLog named(log, L"GLOB");
      const std::string filler(1000, 'f');
      for (int i = 0; i < 1200; ++i) VT_LOG(&named, VT_INFO, "{0}", filler);
    }
    const std::string later = ::testing::internal::GetCapturedStdout();
    const auto size = fs::file_size(LogFile());
    EXPECT_GE(size, 2 * kMiB);
    EXPECT_LT(size, 2 * kMiB + 4096);
    EXPECT_FALSE(log->file_open());
    EXPECT_TRUE(ReadAll(LogFile()).compare(0, big.size(), big) == 0);
    size_t said = 0;
    for (size_t at = later.find("no more lines are written"); at != std::string::npos;
         at = later.find("no more lines are written", at + 1)) {
      ++said;
    }
    EXPECT_EQ(said, 1u) << later;
    EXPECT_EQ(out.find("could not be moved aside, it is written on"),
              out.rfind("could not be moved aside, it is written on"));
  }
}

// An existing log folder holds the log only when it is a real folder of this
// user (or root) that nobody else may write into: otherwise no log file is
// opened (WARN) and nothing is written where a link points.
TEST_F(LogFileTest, AnUntrustedLogFolderIsNotUsed) {
  VT_POSIX_ONLY("links, uids and permission bits of a folder");
#ifndef _WIN32
  const fs::path folder = root_ / "shared-logs";
  const fs::path elsewhere = root_ / "elsewhere";
  const struct {
    const char* what;
    std::function<void()> make;
  } cases[] = {
      {"a link to a private folder", [&] { fs::create_symlink(elsewhere, folder); }},
      {"another user's folder",
       [&] {
         fs::create_directory(folder);
         fs::permissions(folder, fs::perms(0755));
         ASSERT_EQ(lchown(folder.c_str(), 65534, 65534), 0);
       }},
      {"a folder anyone may write",
       [&] {
         fs::create_directory(folder);
         fs::permissions(folder, fs::perms(0777));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder);
    fs::remove_all(elsewhere);
    fs::create_directory(elsewhere);
    fs::permissions(elsewhere, fs::perms(0700));
    c.make();
    std::shared_ptr<CCLog> log;
    const std::string out =
        WriteSaying(log, {{"LogBuf", "0"}, {"LogFolderPath", folder.string()}}, 2);
    EXPECT_FALSE(log->file_open());
    EXPECT_NE(out.find("not used: no log file is written"), std::string::npos) << out;
    EXPECT_TRUE(fs::is_empty(elsewhere));
    if (!fs::is_symlink(folder)) {
      EXPECT_TRUE(fs::is_empty(folder));
    }
  }
#endif
}

TEST_F(LogFileTest, ModesDoNotDependOnTheUmask) {
  VT_POSIX_ONLY("permission bits under a umask");
#ifndef _WIN32
  const mode_t old = umask(0);
  WriteAll(LogFile(), std::string(kMiB, 'x'));
  fs::permissions(LogFile(), fs::perms(0644));
  {
    auto log = MakeLog(Keys({{"LogBuf", "0"}, {"LogFileSize", "1"}, {"LogFileRotateNum", "2"}}));
    CCNamedLog named(log, L"GLOB");
    Write(named, 1);  // rotates: the old file is backup 1, the log a new file
  }
  umask(old);
  const struct {
    fs::path path;
    fs::perms mode;
  } cases[] = {
      {LogFile(), fs::perms(0644)}, {Backup(1), fs::perms(0644)}, {LockFile(), fs::perms(0600)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(fs::status(c.path).permissions() & fs::perms::all, c.mode);
  }
  EXPECT_EQ(Lines(ReadAll(LogFile())).size(), 1u);
#endif
}

// Another user that took a read lock on the lock file (left readable by an
// earlier version) before it was made owner-only: lines are written without
// the lock after about a second, and that is said once.
TEST_F(LogFileTest, LockHeldByAnotherUserDoesNotFreezeTheLog) {
  VT_POSIX_ONLY("fork(2) and a process of another uid");
#ifndef _WIN32
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  WriteAll(LockFile(), "");
  fs::permissions(LockFile(), fs::perms(0644));
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    close(ready[0]);
    if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(2);
    const int fd = open(LockFile().c_str(), O_RDONLY);
    struct flock shared {};
    shared.l_type = F_RDLCK;
    shared.l_whence = SEEK_SET;
    if (fd < 0 || fcntl(fd, F_SETLK, &shared) != 0) _exit(3);
    if (write(ready[1], "L", 1) != 1) _exit(4);
    for (;;) pause();
  }
  close(ready[1]);
  char byte = 0;
  const bool holding = read(ready[0], &byte, 1) == 1;
  close(ready[0]);
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } reaper{holder};
  ASSERT_TRUE(holding);

  ::testing::internal::CaptureStdout();
  auto log = MakeLog(Keys({{"LogBuf", "0"}, {"LogEnableStdOutput", "1"}}));
  auto writing = std::async(std::launch::async, [&] {
    CCNamedLog named(log, L"GLOB");
    Write(named, 3);
    log->Flush(0);
  });
  const bool finished = writing.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  if (!finished) kill(holder, SIGKILL);  // lets the writer go before it is joined
  writing.wait();
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(finished) << "the log waited for the lock without a bound";

  EXPECT_EQ(Lines(ReadAll(LogFile())).size(), 3u);
  size_t said = 0;
  for (size_t at = out.find("is held by another process"); at != std::string::npos;
       at = out.find("is held by another process", at + 1)) {
    ++said;
  }
  EXPECT_EQ(said, 1u) << out;
  EXPECT_EQ(fs::status(LockFile()).permissions() & fs::perms::all, fs::perms(0600));
#endif
}

// LogFileSize 0 rotates before every line; a huge LogFileRotateNum must not
// make each of those rotations walk a hundred million names under the lock.
TEST_F(LogFileTest, RotationWorkIsBounded) {
  std::shared_ptr<CCLog> log;
  const std::string out = WriteSaying(
      log, {{"LogBuf", "0"}, {"LogFileSize", "0"}, {"LogFileRotateNum", "100000000"}}, 4);
  EXPECT_NE(out.find("LogFileRotateNum 100000000 is above 1000, 1000 backups are kept"),
            std::string::npos)
      << out;
  // Every line found the file at its limit: each moved the one before it on.
  EXPECT_EQ(Lines(ReadAll(LogFile())).size(), 1u);
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(Lines(ReadAll(Backup(k))).size(), 1u) << k;
  EXPECT_TRUE(fs::exists(Backup(4)));
  EXPECT_FALSE(fs::exists(Backup(5)));
}

TEST_F(LogFileTest, QueueIsBoundedWhenTheDiskRefusesWrites) {
  VT_POSIX_ONLY("RLIMIT_FSIZE makes the writes fail as on a full disk");
#ifndef _WIN32
  auto log = MakeLog(Keys({{"LogBuf", "1100"}}));
  ASSERT_TRUE(log->file_open());
  CCNamedLog named(log, L"GLOB");
  Write(named, 1100);
  EXPECT_EQ(log->queued_lines(), 1100u);
  // A file size limit stands for a full disk: writes past it fail.
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  small.rlim_cur = 4096;
  const auto old_handler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // The batch fails once the stream's buffer is full; with 1,024 or more
  // lines waiting, failed lines are dropped instead of staying queued.
  Write(named, 1);
  const size_t queued = log->queued_lines();
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, old_handler);
  EXPECT_LT(queued, 1024u);
#endif
}

TEST_F(LogFileTest, ReadOnlyLogFileIsMadeWritable) {
  WriteAll(LogFile(), "first\n");
  fs::permissions(LogFile(), fs::perms(0444));
  auto log = MakeLog(Keys({{"LogBuf", "0"}}));
  EXPECT_NE(fs::status(LogFile()).permissions() & fs::perms::owner_write, fs::perms::none);
  CCNamedLog named(log, L"GLOB");
  Write(named, 1);
  EXPECT_EQ(Lines(ReadAll(LogFile())).size(), 2u);
}

TEST_F(LogFileTest, TildeStandsForTheHomeFolder) {
  const std::string home = HomeFolder();
  if (home.empty()) GTEST_SKIP() << "no home folder";
  const std::string sub = "vtlog_absent_" + std::to_string(CurrentProcessId());
  const std::string sep(1, static_cast<char>(fs::path::preferred_separator));
  const struct {
    std::string setting;
    std::string path;
    bool home_used;
  } cases[] = {
      {"~/" + sub, home + sep + sub + sep + "vantorlib_diagnostic.log", true},
      {"~\\" + sub, home + sep + sub + sep + "vantorlib_diagnostic.log", true},
      // A folder with both separators is spelt with the platform's alone.
      {(root_ / "logs").string(),
       (root_ / "logs" / "vantorlib_diagnostic.log").make_preferred().string(), false},
      {"~" + sub, "~" + sub + sep + "vantorlib_diagnostic.log", false},  // not the home folder
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStdout();
    CCLog log(
        WriteIni({{"LogEnable", "1"}, {"LogEnableStdOutput", "1"}, {"LogFolderPath", c.setting}})
            .wstring(),
        true);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(log.log_file_path(), c.path) << c.setting;
    EXPECT_EQ(out.find("home_dir is " + home) != std::string::npos, c.home_used) << out;
    EXPECT_NE(out.find("log folder is "), std::string::npos) << out;
  }
  EXPECT_FALSE(fs::exists(home + "/" + sub));
}

// Helper process for the test below: writes one line through the log INI in
// VT_LOG_CHILD_INI and leaves a marker file just before.
TEST(LogRotationChild, WriteOneLine) {
  const char* ini = std::getenv("VT_LOG_CHILD_INI");
  const char* name = std::getenv("VT_LOG_CHILD_NAME");
  if (!ini || !name) GTEST_SKIP() << "runs only as a helper process";
  auto log = std::make_shared<CCLog>(fs::path(ini).wstring(), true);
  ASSERT_TRUE(log->file_open());
  CCNamedLog named(log, L"GLOB");
  WriteAll(fs::path(ini).parent_path() / (std::string(name) + ".ready"), "");
  VT_LOG(&named, VT_INFO, "from {0}", name);
}

TEST_F(LogFileTest, TwoProcessesPassingTheLimitRotateOnce) {
  const std::string big(kMiB + 100, 'x');
  WriteAll(LogFile(), big);
  const fs::path ini = WriteIni(Keys({{"LogFileSize", "1"},
                                      {"LogFileRotateNum", "2"},
                                      {"LogBuf", "0"},
                                      {"LogEnableStdOutput", "1"}}));
  // Hold the lock so that both helpers see the oversized file and then queue
  // up for the rotation.
  WriteAll(LockFile(), "");
  PinnedLockFile held(LockFile().string());
  ASSERT_EQ(held.LockExclusive(std::chrono::milliseconds(0), nullptr), LockWait::kLocked);

  support::ThisProgramAs alpha, beta;
  auto start = [&](support::ThisProgramAs& child, const char* name) {
    return child.Start("LogRotationChild.WriteOneLine",
                       {{"TMPDIR", (root_ / "tmp").string()},
                        {"VT_LOG_CHILD_INI", ini.string()},
                        {"VT_LOG_CHILD_NAME", name}},
                       (root_ / (std::string(name) + ".out")).string());
  };
  ASSERT_TRUE(start(alpha, "alpha")) << alpha.error();
  ASSERT_TRUE(start(beta, "beta")) << beta.error();

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!(fs::exists(root_ / "alpha.ready") && fs::exists(root_ / "beta.ready")) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Let both reach the lock, well within the second they wait for it.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  held.Unlock();
  EXPECT_EQ(alpha.Wait(), 0) << alpha.error();
  ASSERT_EQ(beta.Wait(), 0) << beta.error();

  const std::string out = ReadAll(root_ / "alpha.out") + ReadAll(root_ / "beta.out");
  size_t starts = 0;
  for (size_t at = out.find("ROTATE - start rotating"); at != std::string::npos;
       at = out.find("ROTATE - start rotating", at + 1)) {
    ++starts;
  }
  EXPECT_EQ(starts, 1u) << out;
  EXPECT_EQ(ReadAll(Backup(1)), big);
  EXPECT_FALSE(fs::exists(Backup(2)));
  const std::string current = ReadAll(LogFile());
  EXPECT_EQ(Lines(current).size(), 2u) << current;
  EXPECT_NE(current.find("\tfrom alpha"), std::string::npos);
  EXPECT_NE(current.find("\tfrom beta"), std::string::npos);
}

}  // namespace
}  // namespace corvane::vantor::log_test
