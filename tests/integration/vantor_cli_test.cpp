// The vantor command-line host against refserver: what it prints and the
// exit codes a script relies on.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/child_process.h"
#include "fixtures/loopback_net.h"
#include "fixtures/ref_server.h"
#include "fixtures/temp_dir.h"
#include "vantorlib.h"

namespace {

namespace fx = corvane::vantor::fixtures;

struct ToolRun {
  int code = -1;
  std::string output;  // stdout and stderr together
};

class VantorCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(binary_)) GTEST_SKIP() << "no vantor tool at " << binary_;
  }

  ToolRun Vantor(std::vector<std::string> args) {
    args.insert(args.begin(), binary_);
    ToolRun run;
    const std::string out = dir_.File("out-" + std::to_string(runs_++) + ".txt");
    run.code = fx::RunProgram(args, out, std::chrono::seconds(60));
    run.output = fx::ReadTextFile(out);
    return run;
  }

  // The settings that point a handle at `host` with the test CA.
  std::vector<std::string> ServerArgs(const std::string& host) const {
    return {"--set", "ServerHost=" + host, "--set", "CaInfoPath=" + server_.ca_file(),
            "--set", "EnableTrueDns=0",    "--set", "DataPath=" + dir_.path(),
            "--set", "TaskTimeout=10000"};
  }
  std::string host() const { return server_.host() + ":" + std::to_string(server_.port()); }

  std::vector<std::string> Query(const std::string& digest, const std::string& host,
                                 std::vector<std::string> extra = {}) const {
    std::vector<std::string> args = {"query", "--engine", "file", "--digest1", digest,
                                     "--engine-name", "cli-engine", "--data", "cli input"};
    for (const auto& a : ServerArgs(host)) args.push_back(a);
    for (auto& a : extra) args.push_back(std::move(a));
    return args;
  }

  std::string binary_ = std::string(VANTOR_BINARY_DIR) + "/tools/vantor";
  fx::TempDir dir_{"vt-cli-"};
  fx::RefServer server_{fx::RefServerOptions{.tls = true}};
  int runs_ = 0;
};

TEST_F(VantorCliTest, VersionMatchesTheLibrary) {
  char version[32] = "";
  ASSERT_EQ(vtGetVersion(version, sizeof version), VTDL_OK);
  const ToolRun run = Vantor({"version"});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.output, std::string("vantorlib ") + version + "\n");
}

TEST_F(VantorCliTest, QueryPrintsTheOutcome) {
  VT_START_OR_SKIP(server_);
  const std::string ok_digest = "00112233445566778899aabbccddeeff00112233";
  const std::string error_digest = "ffeeddccbbaa99887766554433221100ffeeddcc";
  ASSERT_TRUE(server_.AddRule({.path = "/vnr/file/v3/" + ok_digest, .body = "verdict=clean"}));
  ASSERT_TRUE(server_.AddRule({.path = "/vnr/file/v3/" + error_digest, .status = 503, .body = "busy"}));
  const uint16_t closed_port = fx::FreeTcpPort();
  ASSERT_NE(closed_port, 0);

  struct Case {
    std::string digest;
    std::string host;
    int code;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {ok_digest, host(), 0,
       {"status: VTDL_OK (0)\n", "http status: 200\n", "detail code: 0\n", "curl code: 0\n",
        "body (13 bytes): verdict=clean\n"}},
      {error_digest, host(), 1,
       {"status: VTDL_SERVER_ERROR (18)\n", "http status: 503\n", "detail code: 503\n",
        "body (4 bytes): busy\n"}},
      {ok_digest, "127.0.0.1:" + std::to_string(closed_port), 1,
       {"status: VTDL_NETWORK_ERROR (17)\n", "http status: 0\n", "detail code: 10007\n",
        "curl code: 7\n", "error: "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines.front());
    const ToolRun run = Vantor(Query(c.digest, c.host));
    EXPECT_EQ(run.code, c.code) << run.output;
    for (const std::string& line : c.lines) {
      EXPECT_NE(run.output.find(line), std::string::npos) << line << " in\n" << run.output;
    }
  }
  // The first two reached the server; the path carries the digest.
  const auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/vnr/file/v3/" + ok_digest + "/0/0/0/0//");
  EXPECT_EQ(seen[0].body, "cli input");
}

TEST_F(VantorCliTest, ConcurrentQuestionsShareOneRequest) {
  VT_START_OR_SKIP(server_);
  const std::string digest = "0123456789abcdef0123456789abcdef01234567";
  ASSERT_TRUE(server_.AddRule(
      {.path = "/vnr/file/v3/" + digest, .body = "shared", .max_age = 60, .delay_ms = 500}));
  const ToolRun run = Vantor(Query(digest, host(), {"--threads", "20"}));
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_NE(run.output.find("20 concurrent questions:\n  VTDL_OK http 200 x20\n"), std::string::npos)
      << run.output;
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(VantorCliTest, ProbeAndBadArguments) {
  VT_START_OR_SKIP(server_);
  ToolRun run = Vantor({"probe", "--engine", "file", "--timeout", "5000", "--set", "ServerHost=" + host(),
                    "--set", "CaInfoPath=" + server_.ca_file(), "--set", "EnableTrueDns=0"});
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_NE(run.output.find("status: VTDL_OK (0)\nhttp status: 200\n"), std::string::npos) << run.output;
  const auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/vnr/file/v2/chksvr");

  run = Vantor({"query", "--digest1", "12"});
  EXPECT_EQ(run.code, 2) << run.output;
  run = Vantor({"query", "--no-such-option"});
  EXPECT_EQ(run.code, 2) << run.output;
  run = Vantor({"query", "--set", "NoSuchSetting=1", "--digest1", std::string(40, '0')});
  EXPECT_NE(run.code, 0) << run.output;
  EXPECT_NE(run.output.find("unknown setting NoSuchSetting"), std::string::npos) << run.output;
  EXPECT_EQ(server_.requests().size(), 1u);
}

}  // namespace
