// Answers cut short, end to end: a body that ends with the connection counts
// only after TLS close_notify, a compressed body only when its stream ended.
// A cut answer is a network error with detail 10018 (10061 for a compressed
// body that cannot be decoded), and nothing of it is cached.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "query_harness.h"

namespace vt_e2e {
namespace {

class CutAnswersTest : public ServerHandleTest {
 protected:
  CutAnswersTest() : ServerHandleTest({.tls = true}, {{VTDL_CONFIG_KEY_TASK_TIMEOUT, 30000}}) {}
};

TEST_F(CutAnswersTest, OnlyWholeAnswersCountAndAreCached) {
  const std::string verdict = R"({"verdict":"malicious","score":97})";
  struct Case {
    const char* name;
    RefRule rule;
    int32_t curl;  // 0: answered whole
    const char* body;
  };
  const Case cases[] = {
      {"close-delimited, close_notify", RefRule{.body = verdict, .unframed = true}, 0,
       verdict.c_str()},
      {"close-delimited, bare FIN",
       RefRule{.body = verdict, .unframed = true, .close_notify = false}, 18, ""},
      {"close-delimited, cut", RefRule{.body = verdict, .close = "mid_body", .unframed = true}, 18,
       ""},
      {"with a length, cut", RefRule{.body = verdict, .close = "mid_body"}, 18, ""},
      {"chunked, cut", RefRule{.body = verdict, .close = "mid_body", .chunked = true}, 18, ""},
      {"gzip whole", RefRule{.body = "hello world", .gzip = true}, 0, "hello world"},
      {"gzip whole, close-delimited",
       RefRule{.body = "hello world", .gzip = true, .unframed = true}, 0, "hello world"},
      {"gzip cut, matching length", RefRule{.body = "hello world", .gzip = true, .cut_body = 15},
       18, ""},
      {"gzip cut, chunked",
       RefRule{.body = "hello world", .gzip = true, .chunked = true, .cut_body = 15}, 18, ""},
      {"gzip label on plain bytes",
       RefRule{.body = "hello world", .headers = {"Content-Encoding: gzip"}}, 61, ""},
      {"a coding not asked for",
       RefRule{.body = "hello world", .headers = {"Content-Encoding: br"}}, 61, ""},
  };
  auto handle = Open();
  for (const Case& c : cases) {
    const Question q = Question::File(c.name);
    RefRule rule = c.rule;
    rule.path = q.rule_path();
    rule.max_age = 3600;
    ASSERT_TRUE(server_.AddRule(rule)) << c.name;
    for (int round = 1; round <= 2; ++round) {
      const Answer a = Ask(*handle, q);
      if (c.curl == 0) {
        EXPECT_EQ(a.rc, VTDL_OK) << c.name << ": " << a.Describe();
        EXPECT_EQ(a.body, c.body) << c.name;
        // The second answer comes from the cache.
        EXPECT_EQ(CountRequests(server_, q.rule_path()), 1u) << c.name;
      } else {
        EXPECT_EQ(a.rc, VTDL_NETWORK_ERROR) << c.name << ": " << a.Describe();
        EXPECT_EQ(a.curl, c.curl) << c.name << ": " << a.Describe();
        EXPECT_EQ(a.detail, 10000 + c.curl) << c.name;
        EXPECT_TRUE(a.body.empty()) << c.name << ": " << a.body;
        // Not cached: asking again goes to the server again.
        EXPECT_EQ(CountRequests(server_, q.rule_path()), static_cast<size_t>(round)) << c.name;
      }
    }
  }
}

// A cut answer leaves the connection's client usable: the next question on
// the same handle is answered.
TEST_F(CutAnswersTest, ACutAnswerDoesNotSpoilTheNext) {
  auto handle = Open();
  const Question cut = Question::File("cut");
  ASSERT_TRUE(server_.AddRule(
      RefRule{.path = cut.rule_path(), .body = "hello world", .gzip = true, .cut_body = 12}));
  const Question whole = Question::File("whole");
  ASSERT_TRUE(server_.AddRule(RefRule{.path = whole.rule_path(), .body = "fine", .gzip = true}));
  EXPECT_EQ(Ask(*handle, cut).curl, 18);
  const Answer a = Ask(*handle, whole);
  EXPECT_EQ(a.rc, VTDL_OK) << a.Describe();
  EXPECT_EQ(a.body, "fine");
}

}  // namespace
}  // namespace vt_e2e
