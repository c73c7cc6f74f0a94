// AnswerFraming alone: which header sequences and bodies make a whole answer.
#include "transport/answer_framing.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace corvane::vantor {
namespace {

std::string Gzip(const std::string& text) {
  z_stream zs{};
  EXPECT_EQ(
      deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY),
      Z_OK);
  std::string out(text.size() + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

struct Received {
  AnswerCompleteness verdict;
  std::string body;
  bool accepted;
};

Received Receive(bool decode, const std::vector<std::string>& head, const std::string& body,
                 bool close_notify) {
  AnswerFraming framing;
  framing.SetDecoding(decode);
  framing.Reset();
  for (const std::string& line : head) framing.OnHeaderLine(line + "\r\n");
  Received run{AnswerCompleteness::kComplete, {}, true};
  // In two pieces, as a body arrives.
  const size_t half = body.size() / 2;
  auto append = [&run](const uint8_t* bytes, size_t n) {
    run.body.append(reinterpret_cast<const char*>(bytes), n);
    return true;
  };
  if (!body.empty()) {
    run.accepted = framing.OnBody(body.data(), half, append) &&
                   framing.OnBody(body.data() + half, body.size() - half, append);
  }
  if (close_notify) framing.OnCloseNotify();
  run.verdict = framing.Verdict();
  return run;
}

TEST(AnswerFramingTest, WhichAnswersAreWhole) {
  using C = AnswerCompleteness;
  const std::string gz = Gzip("hello world");
  struct Case {
    const char* name;
    bool decode;
    std::vector<std::string> head;
    std::string body;
    bool close_notify;
    C verdict;
    const char* decoded = nullptr;  // null: the body as sent
  };
  const Case cases[] = {
      {"length", false, {"HTTP/1.1 200 OK", "Content-Length: 2"}, "ok", false, C::kComplete},
      {"chunked",
       false,
       {"HTTP/1.1 200 OK", "Transfer-Encoding: chunked"},
       "ok",
       false,
       C::kComplete},
      {"HTTP/2", false, {"HTTP/2 200"}, "ok", false, C::kComplete},
      {"close, no close_notify",
       false,
       {"HTTP/1.1 200 OK", "Connection: close"},
       "ok",
       false,
       C::kCutFraming},
      {"close, close_notify", false, {"HTTP/1.1 200 OK"}, "ok", true, C::kComplete},
      {"HTTP/1.0 close", false, {"HTTP/1.0 200 OK"}, "ok", false, C::kCutFraming},
      {"204", false, {"HTTP/1.1 204 No Content"}, "", false, C::kComplete},
      {"304", false, {"HTTP/1.1 304 Not Modified"}, "", false, C::kComplete},
      {"interim 100, then close",
       false,
       {"HTTP/1.1 100 Continue", "HTTP/1.1 200 OK"},
       "ok",
       false,
       C::kCutFraming},
      {"proxy's length does not frame the answer",
       false,
       {"HTTP/1.1 200 Connection established", "Content-Length: 0", "HTTP/1.1 200 OK"},
       "ok",
       false,
       C::kCutFraming},
      {"gzip whole",
       true,
       {"HTTP/1.1 200 OK", "Content-Encoding: gzip", "Content-Length: 31"},
       gz,
       false,
       C::kComplete,
       "hello world"},
      {"x-gzip whole",
       true,
       {"HTTP/1.1 200 OK", "content-encoding: X-GZIP", "Content-Length: 1"},
       gz,
       false,
       C::kComplete,
       "hello world"},
      {"gzip cut",
       true,
       {"HTTP/1.1 200 OK", "Content-Encoding: gzip", "Content-Length: 9"},
       gz.substr(0, 15),
       false,
       C::kCutStream,
       nullptr},
      {"gzip and garbage after it",
       true,
       {"HTTP/1.1 200 OK", "Content-Encoding: gzip", "Content-Length: 1"},
       gz + "junk",
       false,
       C::kUndecodable,
       nullptr},
      {"gzip label on plain bytes",
       true,
       {"HTTP/1.1 200 OK", "Content-Encoding: gzip"},
       "not gzip at all",
       true,
       C::kUndecodable,
       nullptr},
      {"empty gzip body",
       true,
       {"HTTP/1.1 200 OK", "Content-Encoding: gzip", "Content-Length: 0"},
       "",
       false,
       C::kComplete,
       ""},
      {"gzip twice",
       true,
       {"HTTP/1.1 200 OK", "Content-Encoding: gzip", "Content-Encoding: gzip", "Content-Length: 1"},
       gz,
       false,
       C::kUndecodable,
       nullptr},
      {"another coding",
       true,
       {"HTTP/1.1 200 OK", "Content-Encoding: br", "Content-Length: 2"},
       "ok",
       false,
       C::kUndecodable,
       nullptr},
      {"gzip not asked for: kept as sent",
       false,
       {"HTTP/1.1 200 OK", "Content-Encoding: gzip", "Content-Length: 1"},
       gz,
       false,
       C::kComplete,
       nullptr},
  };
  for (const Case& c : cases) {
    const Received run = Receive(c.decode, c.head, c.body, c.close_notify);
    EXPECT_EQ(run.verdict, c.verdict) << c.name;
    if (c.verdict == C::kComplete) {
      EXPECT_TRUE(run.accepted) << c.name;
      EXPECT_EQ(run.body, c.decoded ? std::string(c.decoded) : c.body) << c.name;
    }
    if (c.verdict == C::kUndecodable) {
      EXPECT_FALSE(run.accepted) << c.name;
    }
  }
}

// A later response starts afresh: the decoder of a refused first answer
// (a redirect's gzip body) does not spill into the final one.
TEST(AnswerFramingTest, EachResponseStartsAfresh) {
  AnswerFraming framing;
  framing.SetDecoding(true);
  framing.Reset();
  framing.OnHeaderLine("HTTP/1.1 200 OK\r\n");
  framing.OnHeaderLine("Content-Encoding: gzip\r\n");
  std::string body;
  auto append = [&body](const uint8_t* b, size_t n) {
    body.append(reinterpret_cast<const char*>(b), n);
    return true;
  };
  const std::string gz = Gzip("first");
  ASSERT_TRUE(framing.OnBody(gz.data(), 10, append));
  framing.OnHeaderLine("HTTP/1.1 200 OK\r\n");
  framing.OnHeaderLine("Content-Encoding: gzip\r\n");
  framing.OnHeaderLine("Content-Length: 1\r\n");
  body.clear();
  const std::string second = Gzip("second");
  ASSERT_TRUE(framing.OnBody(second.data(), second.size(), append));
  EXPECT_EQ(body, "second");
  EXPECT_EQ(framing.Verdict(), AnswerCompleteness::kComplete);
}

}  // namespace
}  // namespace corvane::vantor
