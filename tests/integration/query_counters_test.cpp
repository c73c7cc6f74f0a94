// The shared-memory counters of a query handle, read by another process (the
// vantor tool's "counters" command, which maps the public block layout) while
// the handle is alive.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "fixtures/child_process.h"
#include "fixtures/private_dev_shm.h"
#include "query_harness.h"
#include "support/posix_only.h"
#include "support/scoped_state.h"

namespace vt_e2e {
namespace {

namespace fx = corvane::vantor::fixtures;
namespace support = corvane::vantor::support;

std::string VantorBinary() {
#ifdef _WIN32
  return std::string(VANTOR_BINARY_DIR) + "/tools/vantor.exe";
#else
  return std::string(VANTOR_BINARY_DIR) + "/tools/vantor";
#endif
}

// The behaviour engine's counters as "label -> value", read by a separate
// process; empty when it failed.
std::map<std::string, uint64_t> ReadCounters(const TempFolder& dir) {
  const std::string out = dir.File("counters.txt");
  const int code = fx::RunBuiltProgram({VantorBinary(), "counters", "--engine", "behavior"}, out,
                                       std::chrono::seconds(30));
  std::map<std::string, uint64_t> values;
  const std::string text = support::ReadTextFile(out);
  EXPECT_EQ(code, 0) << text;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const size_t last_space = line.find_last_of(' ');
    const size_t first = line.find_first_not_of(' ');
    if (last_space == std::string::npos || first == std::string::npos || first >= last_space)
      continue;
    const size_t label_end = line.find_last_not_of(' ', last_space);
    try {
      values[line.substr(first, label_end - first + 1)] = std::stoull(line.substr(last_space + 1));
    } catch (const std::exception&) {
      // the heading line
    }
  }
  return values;
}

// EnablePerfCounter is read when the handle is created and only from the INI
// file: the handle is created with the test's own INI in the current folder.
std::unique_ptr<Handle> CreateWithCounters(const TempFolder& ini_dir) {
  EXPECT_TRUE(support::WriteTextFile(ini_dir.File("vantorlib.ini"),
                                     "[VTDL_BEHAVIOR]\nEnablePerfCounter=1\n"));
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(ini_dir.path());
  auto handle = std::make_unique<Handle>(VTDL_BEHAVIOR);
  std::filesystem::current_path(previous);
  int32_t enabled = 0;
  EXPECT_EQ(vtGetConfigInteger(handle->id(), VTDL_CONFIG_KEY_ENABLE_PERF_COUNTER, &enabled),
            VTDL_OK);
  EXPECT_EQ(enabled, 1);
  return handle;
}

// A started handle with counters on, asking `server`; null when it could not
// be made or started.
std::unique_ptr<Handle> StartWithCounters(const RefServer& server, const TempFolder& dir) {
  auto handle = CreateWithCounters(dir);
  if (!handle->created()) return nullptr;
  handle->Apply(ServerSettings(server, dir));
  if (handle->Start() != VTDL_OK) return nullptr;
  return handle;
}

TEST(QueryCountersTest, QueriesHitsAndQueryTimesFromAnotherProcess) {
  if (!std::filesystem::exists(VantorBinary()))
    GTEST_SKIP() << "no vantor tool at " << VantorBinary();
  RefServer server{RefServerOptions{.tls = true}};
  VT_START_OR_SKIP(server);
  // The behaviour engine's block in a /dev/shm of its own where the system
  // allows it, so that no other process resets it while the test reads it.
  auto body = [&] {
    TempFolder dir("vt-query-counters-");
    auto handle = CreateWithCounters(dir);
    ASSERT_TRUE(handle->created());
    handle->Apply(ServerSettings(server, dir));
    ASSERT_EQ(handle->Start(), VTDL_OK);

    const Question cached = Question::Behavior("counted, then cached", 1, 0x10);
    const Question fast = Question::Behavior("counted, faster", 2, 0x20);
    ASSERT_TRUE(
        server.AddRule({.path = cached.rule_path(), .body = "a", .max_age = 60, .delay_ms = 400}));
    ASSERT_TRUE(server.AddRule({.path = fast.rule_path(), .body = "b", .delay_ms = 100}));

    ASSERT_EQ(Ask(*handle, cached).rc, VTDL_OK);
    auto c = ReadCounters(dir);
    EXPECT_EQ(c["queries"], 1u);
    EXPECT_EQ(c["cache hits"], 0u);
    EXPECT_GE(c["query time min ms"], 400u);
    EXPECT_EQ(c["query time min ms"], c["query time max ms"]);
    const uint64_t slow_time = c["query time max ms"];
    // The transfer's own time, a part of the question's.
    EXPECT_GE(c["server time avg ms"], 400u);
    EXPECT_LE(c["server time avg ms"], slow_time);

    // A faster question lowers the minimum; the maximum stays.
    ASSERT_EQ(Ask(*handle, fast).rc, VTDL_OK);
    c = ReadCounters(dir);
    EXPECT_GE(c["query time min ms"], 100u);
    EXPECT_LT(c["query time min ms"], slow_time);
    EXPECT_EQ(c["query time max ms"], slow_time);
    const uint64_t fast_time = c["query time min ms"];

    const Answer hit = Ask(*handle, cached);
    ASSERT_EQ(hit.rc, VTDL_OK);
    EXPECT_EQ(hit.body, "a");
    c = ReadCounters(dir);
    EXPECT_EQ(c["queries"], 3u);
    EXPECT_EQ(c["cache hits"], 1u);
    EXPECT_EQ(c["cache hit %"], 33u);
    EXPECT_EQ(c["cache entries"], 1u);
    EXPECT_EQ(c["server queries"], 2u);
    EXPECT_EQ(c["server failures"], 0u);
    EXPECT_EQ(c["http errors"], 0u);
    EXPECT_EQ(c["timeouts"], 0u);
    EXPECT_LE(c["query time min ms"], fast_time);
    EXPECT_EQ(c["query time max ms"], slow_time);
    // Average of the three query times.
    EXPECT_GE(c["query time avg ms"], (slow_time + fast_time) / 3);
    EXPECT_LE(c["query time avg ms"], (slow_time + fast_time + c["query time min ms"]) / 3);
    EXPECT_GT(c["request bytes"], 0u);
    EXPECT_GT(c["response bytes"], 0u);
    EXPECT_GE(c["connects"], 1u);
    EXPECT_EQ(server.requests().size(), 2u);

    // How the server-side outcomes are counted: an error answer, a failed
    // transfer, and a caller that stopped waiting (its answer still comes).
    const Question refused = Question::Behavior("counted error answer", 3, 0x30);
    const Question broken = Question::Behavior("counted failed transfer", 4, 0x40);
    const Question abandoned = Question::Behavior("counted time-out", 5, 0x50);
    ASSERT_TRUE(server.AddRule({.path = refused.rule_path(), .status = 404, .body = "unknown"}));
    ASSERT_TRUE(server.AddRule({.path = broken.rule_path(), .close = "before"}));
    ASSERT_TRUE(server.AddRule({.path = abandoned.rule_path(), .body = "late", .delay_ms = 1200}));
    EXPECT_EQ(Ask(*handle, refused).rc, VTDL_SERVER_ERROR);
    EXPECT_EQ(Ask(*handle, broken).rc, VTDL_NETWORK_ERROR);
    // Long enough for a worker to take the question (a question abandoned before
    // a worker takes it is dropped unsent), shorter than the server's delay.
    ASSERT_EQ(vtSetConfigInteger(handle->id(), VTDL_CONFIG_KEY_TASK_TIMEOUT, 400), VTDL_OK);
    EXPECT_EQ(Ask(*handle, abandoned).rc, VTDL_TIMEOUT);
    // The late answer is a server query too; wait for the worker to count it.
    for (int i = 0; i < 200; ++i) {
      c = ReadCounters(dir);
      if (c["server queries"] >= 4) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(c["queries"], 6u);
    EXPECT_EQ(c["cache hits"], 1u);
    EXPECT_EQ(c["cache hit %"], 16u);  // 1 * 100 / 6
    EXPECT_EQ(c["http errors"], 1u);
    EXPECT_EQ(c["server failures"], 1u);
    EXPECT_EQ(c["timeouts"], 1u);
    EXPECT_EQ(c["server queries"], 4u);  // two answers, the failure, the late answer
  };
  std::string error;
  if (!fx::RunWithPrivateDevShm(body, error)) body();
}

// Another user made the behaviour engine's block first, open to all and full
// of 0xFF (every lock looks held). The handle is made and started at once,
// without counters, and leaves that block as it was. Planted in a private
// /dev/shm, so nothing is seen elsewhere or left behind.
TEST(QueryCountersTest, BlockOfAnotherUserIsNotUsed) {
  VT_POSIX_ONLY("a block of another uid planted in a private /dev/shm");
#ifndef _WIN32
  const passwd* nobody = getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "no user nobody";
  const std::string block = "/dev/shm/PerfCounterOfEngineType2";
  const std::string planted(384, '\xff');
  std::string error;
  const bool ran = fx::RunWithPrivateDevShm(
      [&] {
        const int fd = open(block.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, planted.data(), planted.size()), static_cast<ssize_t>(planted.size()));
        ASSERT_EQ(fchown(fd, nobody->pw_uid, nobody->pw_gid), 0);
        ASSERT_EQ(fchmod(fd, 0666), 0);
        close(fd);

        TempFolder dir("vt-squatted-counters-");
        const auto start = std::chrono::steady_clock::now();
        auto handle = CreateWithCounters(dir);
        ASSERT_TRUE(handle->created());
        handle->Apply({{VTDL_CONFIG_KEY_DATA_PATH, dir.Wide()}});  // the cache file stays inside
        EXPECT_EQ(handle->Start(), VTDL_OK);
        EXPECT_EQ(handle->Delete(), VTDL_OK);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

        EXPECT_EQ(support::ReadTextFile(block), planted);
        struct stat st {};
        ASSERT_EQ(stat(block.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, nobody->pw_uid);

        // A monitor reads it all the same, read-only, and names its owner.
        const std::string out = dir.File("counters.txt");
        EXPECT_EQ(fx::RunProgram({VantorBinary(), "counters", "--engine", "behavior", "--json"},
                                 out, std::chrono::seconds(30)),
                  0)
            << support::ReadTextFile(out);
        const std::string json = support::ReadTextFile(out);
        EXPECT_NE(json.find("\"owner\":\"nobody\""), std::string::npos) << json;
        EXPECT_NE(json.find("\"query_count\":18446744073709551615"), std::string::npos) << json;
        EXPECT_EQ(fx::RunProgram({VantorBinary(), "counters", "--engine", "behavior", "--format",
                                  "prometheus"},
                                 out, std::chrono::seconds(30)),
                  0);
        EXPECT_NE(support::ReadTextFile(out).find(
                      "vantorlib_queries_total{engine=\"behavior\",owner=\"nobody\"} "
                      "18446744073709551615\n"),
                  std::string::npos)
            << support::ReadTextFile(out);
        EXPECT_EQ(support::ReadTextFile(block), planted);

        // The tool's own handles leave it alone as the library does, so they
        // run although the settings file turns their counters on.
        {
          support::ScopedCurrentPath here(dir.path());
          EXPECT_EQ(fx::RunProgram({VantorBinary(), "config", "--engine", "behavior"}, out,
                                   std::chrono::seconds(30)),
                    0)
              << support::ReadTextFile(out);
        }
        EXPECT_EQ(support::ReadTextFile(block), planted);
      },
      error);
  if (!ran) GTEST_SKIP() << error;
#endif
}

// No vantor command resets the counters of a host that runs with them on.
// The settings file that turns them on for the host is in the tool's current
// folder too, so a handle of the tool would reset them: each command says so
// and does nothing, unless told with --reset-counters.
TEST(QueryCountersTest, ToolCommandsLeaveAHostsCountersAlone) {
  if (!std::filesystem::exists(VantorBinary()))
    GTEST_SKIP() << "no vantor tool at " << VantorBinary();
  RefServer server{RefServerOptions{.tls = true}};
  VT_START_OR_SKIP(server);
  auto body = [&] {
    TempFolder dir("vt-tool-keeps-counters-");
    auto handle = StartWithCounters(server, dir);
    ASSERT_TRUE(handle);
    const Question q = Question::Behavior("counted by the host", 1, 0x10);
    ASSERT_TRUE(server.AddRule({.path = q.rule_path(), .body = "a"}));
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Ask(*handle, q).rc, VTDL_OK);
    ASSERT_EQ(ReadCounters(dir)["queries"], 3u);

    const std::string host = server.host() + ":" + std::to_string(server.port());
    const std::vector<std::vector<std::string>> commands = {
        {"config", "--engine", "behavior"},
        {"probe", "--engine", "behavior", "--set", "ServerHost=" + host},
        {"query", "--engine", "behavior", "--set", "ServerHost=" + host},
        {"compose", "--engine", "behavior"},
    };
    const std::string out = dir.File("tool.txt");
    for (const auto& args : commands) {
      SCOPED_TRACE(args.front());
      std::vector<std::string> argv = {VantorBinary()};
      argv.insert(argv.end(), args.begin(), args.end());
      int code;
      {
        support::ScopedCurrentPath here(dir.path());
        code = fx::RunProgram(argv, out, std::chrono::seconds(30));
      }
      const std::string text = support::ReadTextFile(out);
      EXPECT_EQ(code, 2) << text;
      EXPECT_NE(text.find("vantorlib.ini turns EnablePerfCounter on for the behavior engine"),
                std::string::npos)
          << text;
      EXPECT_NE(text.find("--reset-counters"), std::string::npos) << text;
      EXPECT_EQ(ReadCounters(dir)["queries"], 3u);
    }
    // Without that settings file the tool's handles have no counters at all.
    EXPECT_EQ(fx::RunProgram({VantorBinary(), "config", "--engine", "behavior"}, out,
                             std::chrono::seconds(30)),
              0)
        << support::ReadTextFile(out);
    EXPECT_EQ(ReadCounters(dir)["queries"], 3u);
    // Told so, the tool goes ahead, and the reset it warned of happens.
    {
      support::ScopedCurrentPath here(dir.path());
      EXPECT_EQ(
          fx::RunProgram({VantorBinary(), "config", "--engine", "behavior", "--reset-counters"},
                         out, std::chrono::seconds(30)),
          0)
          << support::ReadTextFile(out);
    }
    EXPECT_EQ(ReadCounters(dir)["queries"], 0u);
  };
  std::string error;
  if (!fx::RunWithPrivateDevShm(body, error)) GTEST_SKIP() << error;
}

// The exporter: with --format prometheus --interval --output, the file is
// replaced whole at every interval (never a part of one, no temporary file
// left), readable by a collector of another user, and follows the counts.
TEST(QueryCountersTest, ExporterReplacesItsFileAtEveryInterval) {
  if (!std::filesystem::exists(VantorBinary()))
    GTEST_SKIP() << "no vantor tool at " << VantorBinary();
  RefServer server{RefServerOptions{.tls = true}};
  VT_START_OR_SKIP(server);
  auto body = [&] {
    TempFolder dir("vt-exporter-");
    auto handle = StartWithCounters(server, dir);
    ASSERT_TRUE(handle);
    const Question q = Question::Behavior("exported", 1, 0x10);
    ASSERT_TRUE(server.AddRule({.path = q.rule_path(), .body = "a"}));
    ASSERT_EQ(Ask(*handle, q).rc, VTDL_OK);

    const std::string prom = dir.File("textfile/vantorlib.prom");
    std::filesystem::create_directory(dir.File("textfile"));
    int code = -1;
    std::thread exporter([&] {
      code = fx::RunProgram({VantorBinary(), "counters", "--engine", "behavior", "--format",
                             "prometheus", "--interval", "0.2", "--count", "15", "--output", prom},
                            dir.File("exporter.txt"), std::chrono::seconds(30));
    });
    const std::string one = "vantorlib_queries_total{engine=\"behavior\",owner=\"";
    auto queries_in_file = [&]() -> std::string {
      const std::string text = support::ReadTextFile(prom);
      const size_t at = text.find(one);
      if (at == std::string::npos) return "";
      const size_t value = text.find("} ", at);
      return text.substr(value + 2, text.find('\n', value) - value - 2);
    };
    // Each read sees a whole file: it ends with the last metric's line.
    std::string seen;
    for (int i = 0; i < 100 && seen != "1"; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      seen = queries_in_file();
    }
    EXPECT_EQ(seen, "1");
    ASSERT_EQ(Ask(*handle, q).rc, VTDL_OK);
    for (int i = 0; i < 100 && seen != "2"; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const std::string text = support::ReadTextFile(prom);
      ASSERT_EQ(text.back(), '\n');
      ASSERT_NE(text.find("vantorlib_dns_queries_total{"), std::string::npos) << text;
      seen = queries_in_file();
    }
    EXPECT_EQ(seen, "2");
    exporter.join();
    EXPECT_EQ(code, 0) << support::ReadTextFile(dir.File("exporter.txt"));
    struct stat st {};
    ASSERT_EQ(stat(prom.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.File("textfile"))) {
      (void)entry;
      ++files;
    }
    EXPECT_EQ(files, 1u) << "a temporary file stayed beside " << prom;
  };
  std::string error;
  if (!fx::RunWithPrivateDevShm(body, error)) GTEST_SKIP() << error;
}

}  // namespace
}  // namespace vt_e2e
