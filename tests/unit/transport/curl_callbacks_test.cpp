#include "transport/curl_callbacks.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "transport_test_util.h"

namespace corvane::vantor {
namespace {

using support::LogCapture;

size_t FeedHeader(HeaderCallbackContext& ctx, std::string line) {
  return CurlHeaderCallback(line.data(), 1, line.size(), &ctx);
}

TEST(CurlHeaderCallbackTest, MaxAgeVariants) {
  struct Case {
    std::vector<std::string> lines;
    int64_t expected;
  } cases[] = {
      {{"Cache-Control: max-age=3600\r\n"}, 3600},
      {{"CACHE-CONTROL: MAX-AGE=3600\r\n"}, 3600},
      {{"cache-control: max-age=60, must-revalidate\r\n"}, 60},
      {{"cache-control: max-age=abc\r\n"}, 0},
      {{"cache-control: max-age=  42\r\n"}, 42},
      {{"cache-control: max-age=-5\r\n"}, -5},
      {{"cache-control: max-age=99999999999\r\n"}, 2147483647},
      {{"cache-control: no-cache, max-age=600\r\n"}, 0},
      {{"Cache-Control:max-age=600\r\n"}, 0},
      {{"Content-Type: text/plain\r\n"}, 0},
      {{"cache-control: max-age="}, 0},
      {{"cache-control: max-age=10\r\n", "cache-control: max-age=20\r\n"}, 20},
      {{"cache-control: max-age=10\r\n", "cache-control: no-store\r\n"}, 10},
      // A new response (redirect, proxy answer) starts without a max-age.
      {{"HTTP/1.1 302 Found\r\n", "cache-control: max-age=10\r\n", "HTTP/1.1 200 OK\r\n"}, 0},
      {{"HTTP/1.1 200 OK\r\n", "cache-control: max-age=77\r\n", "\r\n"}, 77},
  };
  for (const Case& c : cases) {
    HeaderCallbackContext ctx;
    for (const std::string& line : c.lines) EXPECT_EQ(FeedHeader(ctx, line), line.size());
    EXPECT_EQ(ctx.max_age, c.expected) << c.lines.front();
  }
}

TEST(CurlHeaderCallbackTest, MissingDataOrContextConsumesTheBytes) {
  HeaderCallbackContext ctx;
  char line[] = "cache-control: max-age=5\r\n";
  EXPECT_EQ(CurlHeaderCallback(line, 1, sizeof(line) - 1, nullptr), sizeof(line) - 1);
  EXPECT_EQ(CurlHeaderCallback(nullptr, 2, 7, &ctx), 14u);
  EXPECT_EQ(CurlHeaderCallback(line, 2, 3, &ctx), 6u);  // size x count
  EXPECT_EQ(ctx.max_age, 0);
}

TEST(CurlHeaderCallbackTest, ServiceHeadersLoggedOnlyWhenVerbose) {
  LogCapture capture;
  HeaderCallbackContext ctx;
  ctx.logger = capture.Log().get();
  ctx.verbose = false;
  FeedHeader(ctx, "X-Quiet-Header: one\r\n");
  ctx.verbose = true;
  FeedHeader(ctx, "X-OZ-Trace: abc\r\n\r\n");
  FeedHeader(ctx, "x-lower-case: two\n");
  FeedHeader(ctx, "Server: nginx\r\n");
  FeedHeader(ctx, "X-\r\n");
  const std::string log = capture.Text();
  EXPECT_EQ(log.find("X-Quiet-Header"), std::string::npos);
  EXPECT_NE(log.find("[X_HEADER] X-OZ-Trace: abc\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[X_HEADER] x-lower-case: two\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("nginx"), std::string::npos);
}

TEST(CurlWriteCallbackTest, AppendsUpToTheLimit) {
  std::vector<uint8_t> body = {'a'};
  WriteCallbackContext ctx;
  ctx.body = &body;
  ctx.limit = 8;
  char data[] = "bcdefgh!";
  EXPECT_EQ(CurlWriteCallback(data, 1, 5, &ctx), 5u);
  EXPECT_EQ(std::string(body.begin(), body.end()), "abcdef");
  EXPECT_EQ(CurlWriteCallback(data, 2, 1, &ctx), 2u);  // exactly the limit
  EXPECT_EQ(body.size(), 8u);
  EXPECT_FALSE(ctx.limit_exceeded);
  EXPECT_LE(body.capacity(), ctx.limit);
  EXPECT_EQ(CurlWriteCallback(data, 1, 1, &ctx), 0u);  // one byte past it: abort
  EXPECT_TRUE(ctx.limit_exceeded);
  EXPECT_TRUE(body.empty());
  EXPECT_EQ(CurlWriteCallback(data, 1, 5, nullptr), 5u);
  // A size x count product that wraps is refused, never taken as small.
  EXPECT_EQ(CurlWriteCallback(data, size_t{1} << 33, size_t{1} << 33, &ctx), 0u);
}

TEST(CurlDebugCallbackTest, LogsOnlyInformationalTextAndMasksSecrets) {
  LogCapture capture;
  DebugCallbackContext ctx;
  ctx.logger = capture.Log().get();
  ctx.secrets = {"s3cr3t-pw"};
  auto feed = [&](curl_infotype type, std::string text) {
    EXPECT_EQ(CurlDebugCallback(nullptr, type, text.data(), text.size(), &ctx), 0);
  };
  feed(CURLINFO_TEXT, "Connected to proxy port 3128\n");
  feed(CURLINFO_TEXT, "Trying with s3cr3t-pw inside\n");
  feed(CURLINFO_TEXT, "Proxy-Authorization: Basic dXNlcjpzM2NyM3QtcHc=\n");
  feed(CURLINFO_HEADER_OUT, "Proxy-Authorization: Basic dXNlcjpzM2NyM3QtcHc=\r\n");
  feed(CURLINFO_HEADER_IN, "X-Header-In: 1\r\n");
  feed(CURLINFO_DATA_OUT, "body bytes\n");
  feed(CURLINFO_TEXT, "\n");
  const std::string log = capture.Text();
  EXPECT_NE(log.find("[CURL_LOG] Connected to proxy port 3128\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[CURL_LOG] Trying with **** inside"), std::string::npos) << log;
  EXPECT_NE(log.find("[CURL_LOG] Proxy-Authorization: ****"), std::string::npos) << log;
  EXPECT_EQ(log.find("s3cr3t-pw"), std::string::npos);
  EXPECT_EQ(log.find("dXNlcjpzM2NyM3QtcHc"), std::string::npos);
  EXPECT_EQ(log.find("X-Header-In"), std::string::npos);
  EXPECT_EQ(log.find("body bytes"), std::string::npos);
}

TEST(MaskSecretsTest, Table) {
  const std::vector<std::string> secrets = {"pw", "other"};
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"no secret here", "no secret here"},
      {"pw and pw", "**** and ****"},
      {"Authorization: Digest username=\"u\", response=\"x\"", "Authorization: ****"},
      {"proxy-authorization:NTLM TlRMTVNTUAAD\r\nnext", "proxy-authorization:****\r\nnext"},
      {"Authorization:", "Authorization:"},
      {"Redirect to 'http://u:zz@host/x'", "Redirect to 'http://****@host/x'"},
  };
  for (const Case& c : cases) EXPECT_EQ(MaskSecrets(c.in, secrets), c.out) << c.in;
}

TEST(CurlXferInfoCallbackTest, AbortsOnceTheFlagIsSet) {
  std::atomic<bool> flag{false};
  EXPECT_EQ(CurlXferInfoCallback(&flag, 0, 0, 0, 0), 0);
  flag = true;
  EXPECT_NE(CurlXferInfoCallback(&flag, 0, 0, 0, 0), 0);
  EXPECT_EQ(CurlXferInfoCallback(nullptr, 0, 0, 0, 0), 0);
}

}  // namespace
}  // namespace corvane::vantor
