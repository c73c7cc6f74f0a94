#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <thread>

#include <boost/interprocess/sync/file_lock.hpp>

#include "log_test_util.h"
#include "logging/log.h"
#include "platform/home_folder.h"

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

TEST_F(LogFileTest, LockFileIsCreatedWithGroupWrite) {
  auto log = MakeLog(Keys({}));
  EXPECT_EQ(log->lock_file_path(), LockFile().string());
  ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(LockFile())));
  EXPECT_EQ(fs::status(LockFile()).permissions() & fs::perms::all,
            fs::perms(0664));  // set on the descriptor, whatever the umask
  EXPECT_TRUE(log->uses_file_lock());
}

TEST_F(LogFileTest, ExistingLockFileIsNotTruncated) {
  WriteAll(LockFile(), "some bytes");
  fs::permissions(LockFile(), fs::perms(0600));
  auto log = MakeLog(Keys({}));
  EXPECT_EQ(ReadAll(LockFile()), "some bytes");
  EXPECT_EQ(fs::status(LockFile()).permissions() & fs::perms::all, fs::perms(0664));
}

// Something other than a regular file at the lock path is left alone, and
// the log goes on without the cross-process lock.
TEST_F(LogFileTest, NonRegularLockPathIsRefused) {
  const fs::path victim = root_ / "victim.txt";
  const fs::path dangling_target = root_ / "not_there";
  const struct {
    const char* what;
    std::function<void()> make;
  } cases[] = {
      {"symlink to a file", [&] { fs::create_symlink(victim, LockFile()); }},
      {"dangling symlink", [&] { fs::create_symlink(dangling_target, LockFile()); }},
      {"folder", [&] { fs::create_directory(LockFile()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(LockFile());
    fs::remove(LogFile());
    WriteAll(victim, "precious");
    fs::permissions(victim, fs::perms(0600));
    c.make();

    ::testing::internal::CaptureStdout();
    auto log = MakeLog(Keys({{"LogBuf", "0"}, {"LogEnableStdOutput", "1"}}));
    CCNamedLog named(log, L"GLOB");
    Write(named, 3);
    log->Flush(0);
    const std::string out = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(ReadAll(victim), "precious");
    EXPECT_EQ(fs::status(victim).permissions() & fs::perms::all, fs::perms(0600));
    EXPECT_FALSE(fs::exists(dangling_target));
    EXPECT_FALSE(log->uses_file_lock());
    EXPECT_NE(out.find("is not a regular file, the log goes on without the cross-process lock"),
              std::string::npos)
        << out;
    EXPECT_EQ(Lines(ReadAll(LogFile())).size(), 3u);
  }
}

TEST_F(LogFileTest, QueueIsBoundedWhenTheDiskRefusesWrites) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  fs::create_symlink("/dev/full", LogFile());
  auto log = MakeLog(Keys({{"LogBuf", "1100"}}));
  ASSERT_TRUE(log->file_open());
  CCNamedLog named(log, L"GLOB");
  Write(named, 1100);
  EXPECT_EQ(log->queued_lines(), 1100u);
  // The batch fails once the stream's buffer is full; with 1,024 or more
  // lines waiting, failed lines are dropped instead of staying queued.
  Write(named, 1);
  EXPECT_LT(log->queued_lines(), 1024u);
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
  const struct {
    std::string setting;
    std::string path;
    bool home_used;
  } cases[] = {
      {"~/" + sub, home + "/" + sub + "/vantorlib_diagnostic.log", true},
      {"~\\" + sub, home + "/" + sub + "/vantorlib_diagnostic.log", true},
      {(root_ / "logs").string(), (root_ / "logs" / "vantorlib_diagnostic.log").string(), false},
      {"~" + sub, "~" + sub + "/vantorlib_diagnostic.log", false},  // not the home folder
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStdout();
    CCLog log(WriteIni({{"LogEnable", "1"}, {"LogEnableStdOutput", "1"}, {"LogFolderPath",
                                                                        c.setting}})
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
  boost::interprocess::file_lock held(LockFile().c_str());
  held.lock();

  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  auto child = [&](const char* name) {
    return "TMPDIR='" + (root_ / "tmp").string() + "' VT_LOG_CHILD_INI='" + ini.string() +
           "' VT_LOG_CHILD_NAME=" + name + " '" + exe +
           "' --gtest_filter=LogRotationChild.WriteOneLine > '" + (root_ / name).string() +
           ".out' 2>&1";
  };
  const std::string command = child("alpha") + " & " + child("beta") + " & wait";
  int status = -1;
  std::thread runner([&] { status = std::system(command.c_str()); });

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!(fs::exists(root_ / "alpha.ready") && fs::exists(root_ / "beta.ready")) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let both reach the lock
  held.unlock();
  runner.join();
  ASSERT_EQ(status, 0);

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
