// A hostile or broken service, end to end through the exported functions:
// answers too large to take (plain, chunked, a small gzip stream that inflates
// past the limit), redirects to clear text and redirect loops on the query and
// probe paths, and a server no trust store vouches for.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "query_harness.h"

namespace vt_e2e {
namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kLimit = 64 * kMiB;

class HostileAnswersTest : public ServerHandleTest {
 protected:
  HostileAnswersTest()
      : ServerHandleTest({.tls = true, .plain_port = true},
                         {{VTDL_CONFIG_KEY_TASK_TIMEOUT, 60000}}) {}
};

// Past 64 MiB of decoded body the transfer is aborted (libcurl's 23), nothing
// is cached, and asking again goes to the server again.
TEST_F(HostileAnswersTest, AnswersPastTheLimitAreRefused) {
  struct Case {
    const char* name;
    RefRule rule;
    int32_t rc;
  };
  const Case cases[] = {
      {"600 MiB with a length", RefRule{.max_age = 3600, .stream_size = 600 * kMiB},
       VTDL_NETWORK_ERROR},
      {"600 MiB chunked", RefRule{.max_age = 3600, .chunked = true, .stream_size = 600 * kMiB},
       VTDL_NETWORK_ERROR},
      {"1 MB of gzip inflating to 1 GiB", RefRule{.max_age = 3600, .gzip_bomb = 1024 * kMiB},
       VTDL_NETWORK_ERROR},
      {"one byte past the limit", RefRule{.max_age = 3600, .stream_size = kLimit + 1},
       VTDL_NETWORK_ERROR},
      {"exactly the limit", RefRule{.stream_size = kLimit}, VTDL_OK},
  };
  auto handle = Open();
  for (const Case& c : cases) {
    const Question q = Question::File(c.name);
    RefRule rule = c.rule;
    rule.path = q.rule_path();
    ASSERT_TRUE(server_.AddRule(rule)) << c.name;
    for (int round = 1; round <= 2; ++round) {
      const Answer a = Ask(*handle, q);
      EXPECT_EQ(a.rc, c.rc) << c.name << ": " << a.Describe();
      if (c.rc == VTDL_OK) {
        EXPECT_EQ(a.body.size(), kLimit) << c.name;
      } else {
        EXPECT_EQ(a.curl, 23) << c.name << ": " << a.Describe();
        EXPECT_EQ(a.detail, 10023) << c.name;
        EXPECT_TRUE(a.body.empty()) << c.name;
      }
      EXPECT_EQ(CountRequests(server_, q.rule_path()), static_cast<size_t>(round)) << c.name;
    }
  }
}

// Redirects stay on HTTPS and end after five.
TEST_F(HostileAnswersTest, RedirectsStayOnHttpsAndAreCounted) {
  struct Case {
    const char* name;
    std::string target;  // Location; "self" loops
    int32_t rc;
    int32_t curl;
    size_t requests;  // on the TLS port for the question's path
  };
  const Question to_clear = Question::File("to clear text");
  const Question loop = Question::File("loop");
  const Question moved = Question::File("moved");
  const Case cases[] = {
      {"to http on the same host", server_.plain_url(to_clear.rule_path()), VTDL_NETWORK_ERROR, 1,
       1},
      {"to itself", "self", VTDL_NETWORK_ERROR, 47, 6},
      {"to https", server_.url("/elsewhere" + moved.rule_path()), VTDL_OK, 0, 1},
  };
  const Question* questions[] = {&to_clear, &loop, &moved};
  ASSERT_TRUE(server_.AddRule(RefRule{.path = "/elsewhere", .body = "moved answer"}));
  auto handle = Open();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const Question& q = *questions[i];
    ASSERT_TRUE(server_.AddRule(RefRule{.path = q.rule_path(), .redirect = c.target}));
    const Answer a = Ask(*handle, q);
    EXPECT_EQ(a.rc, c.rc) << c.name << ": " << a.Describe();
    EXPECT_EQ(a.curl, c.curl) << c.name;
    EXPECT_EQ(CountRequests(server_, q.rule_path()), c.requests) << c.name;
  }
  // Nothing reached the plain listener: the question never went out in clear.
  EXPECT_EQ(server_.accepted_connections(false), 0u);
  for (const RecordedRequest& r : server_.requests()) EXPECT_EQ(r.listener, "tls") << r.target;
}

TEST_F(HostileAnswersTest, ServerProbeFollowsAtMostFiveRedirects) {
  ASSERT_TRUE(server_.AddRule(RefRule{.path = "/vnr/file/v2/chksvr", .redirect = "self"}));
  Handle probe(VTDL_FILE, VTDL_CHK_SVR_STATUS);
  probe.Apply(ServerSettings(server_, data_));
  int32_t http_status = -1;
  double total_time = -1;
  EXPECT_EQ(vtChkServerStatus(probe.id(), 5000, &http_status, &total_time), VTDL_NETWORK_ERROR);
  EXPECT_EQ(CountRequests(server_, "/vnr/file/v2/chksvr"), 6u);
}

// No CaInfoPath and no bundle found: the system's trust store is used, which
// does not know the test CA.
TEST_F(HostileAnswersTest, WithoutABundleTheSystemStoreDecides) {
  auto handle = Open({{VTDL_CONFIG_KEY_CA_INFO_PATH, std::wstring()}});
  const Answer a = Ask(*handle, Question::File("untrusted"));
  EXPECT_EQ(a.rc, VTDL_NETWORK_ERROR) << a.Describe();
  EXPECT_EQ(a.curl, 60) << a.Describe();
  EXPECT_EQ(a.detail, 10060);
}

}  // namespace
}  // namespace vt_e2e
