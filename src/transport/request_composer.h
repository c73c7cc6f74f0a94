// RequestComposer: the one place where a request to the cloud service is made
// out of a question and the settings: its URL, its header lines, its user
// agent and its body (zlib-compressed when EnableHttpBodyCompression is 1,
// with the line that says so). CurlHelper sends what it composes and adds
// nothing of its own; on a no-socket handle the host sends the same parts.
//
// Three senders use it, and differ only where this file says so:
//
//   kind           URL                  header lines             user agent (";" between)
//   kQuestion      scheme://host/path   Expect:, Pragma, origin  product, token, engine,
//                                                                LANG=, TENANT_ID=, CLP_ID=
//   kHostQuestion  host and path apart  Expect:                  product, token, engine
//   kServerCheck   scheme://host/path   Expect:, Pragma, origin  product, token
//
// (Pragma only when EnableCURLVerbose is on, origin only when
// OriginServerHost is set and is not ServerHost; the compression line
// follows them on a compressed body.) "Expect:" with no value tells an HTTP
// client to send no Expect header at all, so a body is never held back for a
// "100 Continue".
//
// A composer is used by one thread at a time. Its URL, user agent and body
// buffers are kept between requests: a sender that keeps its composer
// allocates nothing per question once they have grown.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "logging/log.h"
#include "transport/body_compressor.h"

namespace corvane::vantor {

class VtConfigure;

enum class RequestKind { kQuestion, kHostQuestion, kServerCheck };

// The settings a request is made of, read in one go.
struct RequestSettings {
  bool https = true;                // EnableHttps is 1
  std::wstring server_host;         // ServerHost
  std::wstring origin_host;         // OriginServerHost
  std::wstring product_user_agent;  // ProductUserAgent
  int32_t language = 0;             // LanguageInfo
  std::wstring tenant;              // TenantId
  std::wstring clp;                 // ClpId
  bool compress = false;            // EnableHttpBodyCompression is 1
  bool verbose = false;             // EnableCURLVerbose is not 0

  static RequestSettings Read(const VtConfigure& configuration);
  // An origin line goes out: the origin host is set and differs from the
  // server host (compared exactly, case-sensitively).
  bool HasOrigin() const { return !origin_host.empty() && origin_host != server_host; }
};

class RequestComposer {
 public:
  static constexpr std::string_view kExpectHeader = "Expect:";
  static constexpr std::string_view kCompressionHeader = "X-OZ-Compression-Type: zlib";
  static constexpr std::string_view kPragmaHeader =
      "Pragma: akamai-x-cache-on, akamai-x-cache-remote-on, akamai-x-check-cacheable, "
      "akamai-x-get-cache-key";
  static constexpr std::string_view kOriginHeaderName = "X-OZNF-Origin-Host: ";

  // A host question's composer lives for one call: it compresses with the
  // calling thread's kept deflate stream. The others set up their own.
  explicit RequestComposer(RequestKind kind);
  RequestComposer(const RequestComposer&) = delete;
  RequestComposer& operator=(const RequestComposer&) = delete;

  // Takes the settings (texts converted to narrow in the system's ANSI code
  // page) and builds the header lines again. The user agent stays as it was
  // until the next UserAgent call.
  void Apply(const RequestSettings& settings);

  // "https://" or "http://", the server host, "/" and `path` (given without
  // its leading "/"). The text lives in the composer until the next call.
  const std::string& Url(std::string_view path);
  // The server host alone, for a host that chooses scheme and port itself.
  const std::string& Domain() const { return server_host_; }
  // The lines every request of this kind carries, in order; the compression
  // line of a compressed body is not among them (see Body).
  const std::vector<std::string>& HeaderLines() const { return header_lines_; }
  // The user agent for a question of `engine_name` (not used by kServerCheck).
  const std::string& UserAgent(std::string_view engine_name);

  // The body that goes out for `input`: its zlib stream in the composer's
  // buffer (valid until the next Body call) with the compression line, or,
  // with compression off or failed, the input itself and no line. A failure
  // is logged as an ERROR, and the input goes out unchanged.
  struct WireBody {
    const uint8_t* data = nullptr;
    int32_t size = 0;
    std::string_view header;  // the compression line, or empty
  };
  WireBody Body(const void* input, int32_t size, const CCNamedLog* log);
  // Frees the body buffer (it grows again with the next compressed body).
  void ReleaseBody() noexcept;

 private:
  RequestKind kind_;
  bool https_ = true;
  bool compress_ = false;
  std::string server_host_;
  std::string product_user_agent_;
  std::string language_;  // "LANG=<code>" or empty
  std::string tenant_;    // "TENANT_ID=<id>"
  std::string clp_;       // "CLP_ID=<id>"
  std::vector<std::string> header_lines_;
  std::string url_;
  std::string user_agent_;
  std::unique_ptr<DeflateStream> stream_;  // null: the calling thread's
  std::unique_ptr<uint8_t[]> buffer_;
  int32_t capacity_ = 0;
};

}  // namespace corvane::vantor
