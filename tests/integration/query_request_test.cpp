// The request a query handle's worker sends, as refserver received it:
// method, path, user agent, compression and origin headers, and when re-read
// settings reach them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query_harness.h"

namespace vt_e2e {
namespace {

std::string VersionToken() {
  char version[32] = "";
  EXPECT_EQ(vtGetVersion(version, sizeof version), VTDL_OK);
  return std::string("vantorlib") + version;
}

// Input with every byte value, so that compression and inflation are checked
// on more than text.
std::vector<uint8_t> BinaryInput() {
  std::vector<uint8_t> input;
  for (int round = 0; round < 3; ++round) {
    for (int b = 0; b < 256; ++b) input.push_back(static_cast<uint8_t>(b));
  }
  return input;
}

class QueryRequestTest : public ::testing::Test {
 protected:
  void SetUp() override { VT_START_OR_SKIP(server_); }

  std::string host() const { return server_.host() + ":" + std::to_string(server_.port()); }

  // Asks `q` on a new handle with `settings` and returns the one request the
  // server saw.
  RecordedRequest AskOnce(int32_t engine, const std::vector<Setting>& settings, const Question& q) {
    Handle handle(engine);
    handle.Apply(ServerSettings(server_, data_));
    handle.Apply(settings);
    EXPECT_EQ(handle.Start(), VTDL_OK);
    const Answer a = Ask(handle, q);
    EXPECT_EQ(a.rc, VTDL_OK) << a.Describe();
    EXPECT_EQ(a.body, "refserver answer");
    const std::vector<RecordedRequest> seen = server_.requests();
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_TRUE(server_.ClearRequests());
    return seen.empty() ? RecordedRequest{} : seen.back();
  }

  RefServer server_{RefServerOptions{.tls = true}};
  TempFolder data_{"vt-query-request-"};
};

struct RequestCase {
  const char* name;
  int32_t engine;
  std::vector<Setting> settings;
  std::string origin;   // "=": the server host itself
  std::string ua_tail;  // user agent after product;version;engine;
  bool compressed;
};

TEST_F(QueryRequestTest, WhatTheServerReceives) {
  const std::wstring product = L"CorvaneScan/7.1;7.1;1234;;{client}";
  const std::vector<RequestCase> cases = {
      {"defaults", VTDL_FILE, {}, "", ";TENANT_ID=;CLP_ID=", true},
      {"language, tenant, origin equal to the server",
       VTDL_FILE,
       {{VTDL_CONFIG_KEY_LANGUAGE_INFO, 5},
        {VTDL_CONFIG_KEY_TENANT_ID, L"tenant-42"},
        {VTDL_CONFIG_KEY_CLP_ID, L"clp-7"}},
       "=",
       "LANG=en_AU;TENANT_ID=tenant-42;CLP_ID=clp-7",
       true},
      {"another origin, the last language of the table",
       VTDL_FILE,
       {{VTDL_CONFIG_KEY_LANGUAGE_INFO, 26},
        {VTDL_CONFIG_KEY_ORIGIN_SERVER_HOST, L"origin.example.test"}},
       "origin.example.test",
       "LANG=zh_CN;TENANT_ID=;CLP_ID=",
       true},
      {"uncompressed body",
       VTDL_FILE,
       {{VTDL_CONFIG_KEY_ENABLE_HTTP_BODY_COMPRESSION, 0}},
       "",
       ";TENANT_ID=;CLP_ID=",
       false},
      {"behaviour question",
       VTDL_BEHAVIOR,
       {{VTDL_CONFIG_KEY_LANGUAGE_INFO, 4}},
       "",
       "LANG=en;TENANT_ID=;CLP_ID=",
       true},
  };
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.name);
    Question q = c.engine == VTDL_BEHAVIOR
                     ? Question::Behavior(c.name, 17, 0xabcd, "behaviour-engine")
                     : Question::File(c.name, "file-engine");
    q.set_input(BinaryInput());
    std::vector<Setting> settings = c.settings;
    settings.push_back({VTDL_CONFIG_KEY_PRODUCT_USER_AGENT, product});
    if (c.origin == "=") settings.push_back({VTDL_CONFIG_KEY_ORIGIN_SERVER_HOST, Wide(host())});
    const RecordedRequest r = AskOnce(c.engine, settings, q);

    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/" + q.uri());
    EXPECT_EQ(r.header("Host"), host());
    const std::string engine_name = c.engine == VTDL_BEHAVIOR ? "behaviour-engine" : "file-engine";
    EXPECT_EQ(r.header("User-Agent"), "CorvaneScan/7.1;7.1;1234;;{client};" + VersionToken() + ";" +
                                          engine_name + ";" + c.ua_tail);
    if (c.origin.empty() || c.origin == "=") {
      EXPECT_EQ(r.header("X-OZNF-Origin-Host"), std::nullopt);
    } else {
      EXPECT_EQ(r.all_headers("X-OZNF-Origin-Host"), std::vector<std::string>{c.origin});
    }
    // No "Expect: 100-continue" round trip.
    EXPECT_EQ(r.header("Expect"), std::nullopt);
    EXPECT_EQ(r.compressed, c.compressed);
    if (c.compressed) {
      EXPECT_EQ(r.header("X-OZ-Compression-Type"), "zlib");
      EXPECT_TRUE(r.inflate_ok);
      EXPECT_LT(r.body_size, q.input().size());
    } else {
      EXPECT_EQ(r.header("X-OZ-Compression-Type"), std::nullopt);
      EXPECT_EQ(r.body_size, q.input().size());
    }
    EXPECT_EQ(r.body, std::string(q.input().begin(), q.input().end()));
  }
}

// After a reload the worker re-reads its settings before the next question:
// the origin header follows at once, while the user agent is composed again
// only when the engine name changes.
TEST_F(QueryRequestTest, ReloadedSettingsReachTheNextRequests) {
  Handle handle;
  handle.Apply(ServerSettings(server_, data_));
  handle.Apply(
      {{VTDL_CONFIG_KEY_THREAD_COUNT, 1}, {VTDL_CONFIG_KEY_PRODUCT_USER_AGENT, L"Scanner;1"}});
  ASSERT_EQ(handle.Start(), VTDL_OK);
  const std::string token = VersionToken();

  ASSERT_EQ(Ask(handle, Question::File("before reload", "alpha")).rc, VTDL_OK);
  ASSERT_EQ(vtSetConfigInteger(handle.id(), VTDL_CONFIG_KEY_LANGUAGE_INFO, 5), VTDL_OK);
  ASSERT_EQ(
      vtSetConfigString(handle.id(), VTDL_CONFIG_KEY_ORIGIN_SERVER_HOST, L"origin.example.test"),
      VTDL_OK);
  // Set, but not yet re-read by the worker.
  ASSERT_EQ(Ask(handle, Question::File("set, no reload", "alpha")).rc, VTDL_OK);
  ASSERT_EQ(vtReloadService(handle.id()), VTDL_OK);
  ASSERT_EQ(Ask(handle, Question::File("after reload", "alpha")).rc, VTDL_OK);
  ASSERT_EQ(Ask(handle, Question::File("new engine name", "beta")).rc, VTDL_OK);

  const std::vector<RecordedRequest> seen = server_.requests();
  ASSERT_EQ(seen.size(), 4u);
  const std::string old_agent = "Scanner;1;" + token + ";alpha;;TENANT_ID=;CLP_ID=";
  EXPECT_EQ(seen[0].header("User-Agent"), old_agent);
  EXPECT_EQ(seen[0].header("X-OZNF-Origin-Host"), std::nullopt);
  EXPECT_EQ(seen[1].header("User-Agent"), old_agent);
  EXPECT_EQ(seen[1].header("X-OZNF-Origin-Host"), std::nullopt);
  EXPECT_EQ(seen[2].header("User-Agent"), old_agent);
  EXPECT_EQ(seen[2].header("X-OZNF-Origin-Host"), "origin.example.test");
  EXPECT_EQ(seen[3].header("User-Agent"),
            "Scanner;1;" + token + ";beta;LANG=en_AU;TENANT_ID=;CLP_ID=");
  EXPECT_EQ(seen[3].header("X-OZNF-Origin-Host"), "origin.example.test");
  // One worker, one connection kept open across the reload.
  EXPECT_EQ(seen[0].conn, seen[3].conn);
}

}  // namespace
}  // namespace vt_e2e
