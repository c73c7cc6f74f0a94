/*
 * Notes from each header line how the current response is delimited and encoded, then weighs that
 * against what the decoder saw once the transfer is over. OnBody hands a compressed body to
 * Inflate, calling StartDecoder at its first piece, and Inflate leaves its findings in stream_end_
 * and undecodable_. The headers must come before the body, because the coding taken from them
 * decides how the bytes are treated. Verdict only reads the collected state, so it is meaningful
 * only after the last body byte.
 */
#include "transport/answer_framing.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <zlib.h>

namespace corvane::vantor {

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (Lower(text[i]) != Lower(prefix[i])) return false;
  }
  return true;
}

// Header lines arrive with their line end, so CR and LF are stripped too, but at the back only.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// The value of "name: value" when the line is that header; empty otherwise.
bool HeaderValue(std::string_view line, std::string_view name, std::string_view* value) {
  // The length test comes first so that line[name.size()] exists; the colon test keeps a longer
  // name with the same beginning from matching.
  if (line.size() <= name.size() || !StartsWithNoCase(line, name) || line[name.size()] != ':') {
    return false;
  }
  *value = Trim(line.substr(name.size() + 1));
  return true;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && StartsWithNoCase(a, b);
}

}  // namespace

// `initialised` is set only after inflateInit2 succeeded, so inflateEnd runs just for a stream
// that was set up.
struct AnswerFraming::Inflater {
  z_stream stream{};
  bool initialised = false;
  ~Inflater() {
    if (initialised) inflateEnd(&stream);
  }
};

AnswerFraming::AnswerFraming() : inflater_(std::make_unique<Inflater>()) {}
AnswerFraming::~AnswerFraming() = default;

// The zlib state and the decode_ setting survive; clearing decoder_started_ sends the next
// compressed body through StartDecoder again.
void AnswerFraming::Reset() {
  body_started_ = false;
  major_version_ = 1;
  status_ = 0;
  has_length_ = false;
  chunked_ = false;
  coding_ = Coding::kIdentity;
  coding_seen_ = false;
  close_notify_ = false;
  decoder_started_ = false;
  stream_end_ = false;
  undecodable_ = false;
}

void AnswerFraming::OnHeaderLine(std::string_view line) {
  if (StartsWithNoCase(line, "HTTP/")) {
    // "HTTP/1.1 200 OK", "HTTP/2 200": a new response.
    const bool closed_before = close_notify_;
    Reset();
    close_notify_ = closed_before;
    const size_t digit = 5;
    major_version_ =
        line.size() > digit && line[digit] >= '0' && line[digit] <= '9' ? line[digit] - '0' : 1;
    const size_t blank = line.find(' ');
    if (blank != std::string_view::npos) {
      int status = 0;
      // Reads at most three digits: in "HTTP/1.1 200 OK" the blank is at 8, so positions 9 to 11
      // give 2, 20, 200.
      for (size_t i = blank + 1; i < line.size() && i < blank + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') break;
        status = status * 10 + (line[i] - '0');
      }
      status_ = status;
    }
    return;
  }
  if (body_started_) return;  // trailers
  std::string_view value;
  if (HeaderValue(line, "content-length", &value)) {
    has_length_ = true;
  } else if (HeaderValue(line, "transfer-encoding", &value)) {
    // "chunked" is always the last coding when present.
    const size_t comma = value.rfind(',');
    // For "gzip, chunked" the comma is at 4 and the trimmed rest is "chunked"; without a comma the
    // whole value is compared.
    chunked_ = EqualsNoCase(Trim(comma == std::string_view::npos ? value : value.substr(comma + 1)),
                            "chunked");
  } else if (HeaderValue(line, "content-encoding", &value)) {
    if (coding_seen_) {
      coding_ = Coding::kUnknown;  // a second coding line: encoded twice
    } else if (value.empty() || EqualsNoCase(value, "identity")) {
      coding_ = Coding::kIdentity;
    } else if (EqualsNoCase(value, "gzip") || EqualsNoCase(value, "x-gzip")) {
      coding_ = Coding::kGzip;
    } else if (EqualsNoCase(value, "deflate")) {
      coding_ = Coding::kDeflate;
    } else {
      coding_ = Coding::kUnknown;  // another coding, or a list of them
    }
    coding_seen_ = true;
  }
}

bool AnswerFraming::StartDecoder() {
  Inflater& z = *inflater_;
  // gzip (16 + window bits), or the zlib format of "deflate".
  const int window = coding_ == Coding::kGzip ? 16 + MAX_WBITS : MAX_WBITS;
  // Later bodies reuse the allocated state; inflateReset2 also takes the new window, so a gzip
  // body may follow a deflate one.
  if (!z.initialised) {
    z.stream = z_stream{};
    if (inflateInit2(&z.stream, window) != Z_OK) return false;
    z.initialised = true;
  } else if (inflateReset2(&z.stream, window) != Z_OK) {
    return false;
  }
  decoder_started_ = true;
  stream_end_ = false;
  return true;
}

bool AnswerFraming::Inflate(const char* data, size_t size,
                            bool (*sink)(void*, const uint8_t*, size_t), void* sink_context) {
  z_stream& zs = inflater_->stream;
  uint8_t out[16384];
  while (size > 0) {
    if (stream_end_) {  // bytes after the end of the compressed stream
      undecodable_ = true;
      return false;
    }
    const size_t piece = std::min<size_t>(size, std::numeric_limits<uInt>::max());
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    zs.avail_in = static_cast<uInt>(piece);
    // Goes on while the output buffer came back full, since zlib may hold more output with no
    // input left. If exactly 16384 bytes were due, the extra call produces nothing, answers
    // Z_BUF_ERROR with avail_in 0, and the loop ends.
    do {
      zs.next_out = out;
      zs.avail_out = sizeof out;
      const int rc = inflate(&zs, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
        undecodable_ = true;
        return false;
      }
      const size_t produced = sizeof out - zs.avail_out;
      // A refusal by the sink leaves undecodable_ unset, which tells a refused piece from corrupt
      // data.
      if (produced > 0 && !sink(sink_context, out, produced)) return false;
      if (rc == Z_STREAM_END) {
        stream_end_ = true;
        if (zs.avail_in > 0) {
          undecodable_ = true;
          return false;
        }
        break;
      }
      if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;
    } while (zs.avail_in > 0 || zs.avail_out == 0);
    data += piece;
    size -= piece;
  }
  return true;
}

AnswerCompleteness AnswerFraming::Verdict() const {
  if (undecodable_) return AnswerCompleteness::kUndecodable;
  if (decode_ && coding_ == Coding::kUnknown && body_started_) {
    return AnswerCompleteness::kUndecodable;
  }
  const bool bodiless = (status_ >= 100 && status_ < 200) || status_ == 204 || status_ == 304;
  // An empty body has nothing to decode.
  if (decode_ && !bodiless && body_started_ &&
      (coding_ == Coding::kGzip || coding_ == Coding::kDeflate) && !stream_end_) {
    return AnswerCompleteness::kCutStream;
  }
  const bool framed = major_version_ >= 2 || has_length_ || chunked_ || bodiless;
  // An HTTP/1.1 200 with neither length nor chunked coding is cut unless close_notify was seen;
  // the same answer over HTTP/2 passes.
  if (!framed && !close_notify_) return AnswerCompleteness::kCutFraming;
  return AnswerCompleteness::kComplete;
}

}  // namespace corvane::vantor
