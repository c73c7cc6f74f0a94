// Whether an answer arrived whole. libcurl reports a transfer as done (0)
// when the connection ends after a body that announced no length, and its
// content decoder does not mind a compressed stream that stops early; an
// on-path attacker who cuts the connection could then make a truncated
// answer pass as complete and be cached. AnswerFraming follows the headers
// of the answer being received and decodes a compressed body itself, so the
// client can tell:
//
// - a body with Content-Length, or chunked, is whole when libcurl says 0
//   (libcurl itself fails a short one with CURLE_PARTIAL_FILE);
// - HTTP/2 and later frame every body;
// - a 1xx, 204 or 304 answer has no body;
// - a body delimited by the end of the connection is whole only when the TLS
//   peer closed it with close_notify (never over plain HTTP);
// - a gzip or deflate body is whole only when its decoder reached the end of
//   the compressed stream, with nothing after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <type_traits>
#include <vector>

namespace corvane::vantor {

enum class AnswerCompleteness {
  kComplete,
  kCutFraming,   // ended with the connection, without TLS close_notify
  kCutStream,    // the compressed stream had not ended
  kUndecodable,  // the compressed bytes are corrupt, or use an encoding not asked for
};

class AnswerFraming {
 public:
  AnswerFraming();
  ~AnswerFraming();
  AnswerFraming(const AnswerFraming&) = delete;
  AnswerFraming& operator=(const AnswerFraming&) = delete;

  // `decode`: the client asked for compressed answers (Accept-Encoding) and
  // decodes them here, libcurl's own decoding being off.
  void SetDecoding(bool decode) { decode_ = decode; }

  // Before every transfer.
  void Reset();
  // Every header line libcurl hands over (line end included). A status line
  // starts a new response (an interim 100, a redirect, a proxy's CONNECT
  // answer, the final answer): what came before is forgotten. Lines after
  // the body started (chunked trailers) are ignored.
  void OnHeaderLine(std::string_view line);
  // The TLS peer sent close_notify on the connection of this transfer.
  void OnCloseNotify() { close_notify_ = true; }

  // Body bytes as they arrive. Appends them, decoded when the answer is
  // compressed, through `append` (which answers false to refuse them: the
  // size limit). False when the bytes are refused or cannot be decoded.
  template <typename Append>
  bool OnBody(const char* data, size_t size, Append&& append);

  // After libcurl reported the transfer as done.
  AnswerCompleteness Verdict() const;
  bool undecodable() const { return undecodable_; }

 private:
  enum class Coding { kIdentity, kGzip, kDeflate, kUnknown };
  bool StartDecoder();
  // Inflates `size` bytes; calls `sink(bytes, n)` per piece. False on a
  // corrupt stream, bytes after its end, or a refused piece.
  bool Inflate(const char* data, size_t size, bool (*sink)(void*, const uint8_t*, size_t),
               void* sink_context);

  bool decode_ = false;
  // The response being received.
  bool body_started_ = false;
  int major_version_ = 1;
  int status_ = 0;
  bool has_length_ = false;
  bool chunked_ = false;
  Coding coding_ = Coding::kIdentity;
  bool coding_seen_ = false;
  bool close_notify_ = false;
  // The decoder.
  struct Inflater;
  std::unique_ptr<Inflater> inflater_;
  bool decoder_started_ = false;
  bool stream_end_ = false;
  bool undecodable_ = false;
};

template <typename Append>
bool AnswerFraming::OnBody(const char* data, size_t size, Append&& append) {
  body_started_ = true;
  if (!decode_ || coding_ == Coding::kIdentity) {
    return append(reinterpret_cast<const uint8_t*>(data), size);
  }
  if (coding_ == Coding::kUnknown || (!decoder_started_ && !StartDecoder())) {
    undecodable_ = true;
    return false;
  }
  using Callable = std::remove_reference_t<Append>;
  auto sink = [](void* context, const uint8_t* bytes, size_t n) -> bool {
    return (*static_cast<Callable*>(context))(bytes, n);
  };
  return Inflate(data, size, sink, &append);
}

}  // namespace corvane::vantor
