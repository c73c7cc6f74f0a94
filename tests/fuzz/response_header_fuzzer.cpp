// Feeds arbitrary bytes, cut into header lines as libcurl hands them over, to
// the response-header reading of the HTTP client (max-age, status lines, the
// service's "X-" lines), to the answer's framing (the lines up to the first
// empty one, then the rest as a body, decoded when it says gzip) and to the
// masking of texts bound for the log.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "transport/answer_framing.h"
#include "transport/header_text.h"

using namespace corvane::vantor;

namespace {

bool Inside(std::string_view part, std::string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  int64_t max_age = 0;  // as the header callback keeps it
  for (size_t pos = 0; pos < input.size();) {
    size_t end = input.find('\n', pos);
    end = end == std::string_view::npos ? input.size() : end + 1;
    const std::string_view line = input.substr(pos, end - pos);
    pos = end;

    const HeaderLineInfo info = ReadHeaderLine(line);
    if (info.starts_response) max_age = 0;
    if (info.has_max_age) max_age = info.max_age;
    if (max_age < std::numeric_limits<int32_t>::min() ||
        max_age > std::numeric_limits<int32_t>::max()) {
      __builtin_trap();
    }
    if (!info.service_header.empty()) {
      if (!Inside(info.service_header, line)) __builtin_trap();
      const char last = info.service_header.back();
      if (last == '\r' || last == '\n') __builtin_trap();
    }
    int64_t again = 0;
    if (ParseMaxAgeHeader(line, &again) != info.has_max_age) __builtin_trap();
    if (info.has_max_age && again != info.max_age) __builtin_trap();
  }

  // The framing: head lines, then the body in two pieces, the decoded bytes
  // bounded as the client bounds them.
  AnswerFraming framing;
  framing.SetDecoding(true);
  framing.Reset();
  size_t body_at = input.size();
  for (size_t pos = 0; pos < input.size();) {
    size_t end = input.find('\n', pos);
    end = end == std::string_view::npos ? input.size() : end + 1;
    const std::string_view line = input.substr(pos, end - pos);
    pos = end;
    if (line == "\r\n" || line == "\n") {
      body_at = pos;
      break;
    }
    framing.OnHeaderLine(line);
  }
  constexpr size_t kBound = 1 << 20;
  size_t decoded = 0;
  auto append = [&decoded](const uint8_t*, size_t n) {
    if (n > kBound - decoded) return false;
    decoded += n;
    return true;
  };
  const std::string_view body = input.substr(body_at);
  const size_t half = body.size() / 2;
  if (framing.OnBody(body.data(), half, append)) {
    framing.OnBody(body.data() + half, body.size() - half, append);
  }
  if (decoded > kBound) __builtin_trap();
  const AnswerCompleteness verdict = framing.Verdict();
  if (framing.undecodable() && verdict != AnswerCompleteness::kUndecodable) __builtin_trap();

  // The first line is a secret; the rest is a text bound for the log.
  const size_t cut = input.find('\n');
  if (cut != std::string_view::npos && cut >= 4) {
    const std::string secret(input.substr(0, cut));
    const std::string masked = MaskSecrets(input.substr(cut + 1), {secret});
    // A secret that is no part of "****" and cannot be made of the text
    // around a mask is gone.
    if (secret.find('*') == std::string::npos &&
        secret.find_first_of("@:/?#\r\n") == std::string::npos &&
        masked.find(secret) != std::string::npos) {
      __builtin_trap();
    }
  }
  if (IsSingleLineText(input) !=
      (input.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos)) {
    __builtin_trap();
  }
  return 0;
}
