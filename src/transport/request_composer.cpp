#include "transport/request_composer.h"

#include "common/library_version.h"
#include "config/vt_configure.h"
#include "platform/code_page.h"
#include "transport/language_codes.h"
#include "vantorlib.h"

namespace corvane::vantor {
namespace {

std::wstring ReadString(const VtConfigure& configuration, int32_t key) {
  std::wstring value;
  configuration.GetString(key, &value);
  return value;
}

int32_t ReadInteger(const VtConfigure& configuration, int32_t key, int32_t fallback) {
  int32_t value = fallback;
  return configuration.GetInteger(key, &value) == VTDL_OK ? value : fallback;
}

}  // namespace

RequestSettings RequestSettings::Read(const VtConfigure& configuration) {
  RequestSettings s;
  s.https = ReadInteger(configuration, VTDL_CONFIG_KEY_ENABLE_HTTPS, 1) == 1;
  s.server_host = ReadString(configuration, VTDL_CONFIG_KEY_SERVER_HOST);
  s.origin_host = ReadString(configuration, VTDL_CONFIG_KEY_ORIGIN_SERVER_HOST);
  s.product_user_agent = ReadString(configuration, VTDL_CONFIG_KEY_PRODUCT_USER_AGENT);
  s.language = ReadInteger(configuration, VTDL_CONFIG_KEY_LANGUAGE_INFO, 0);
  s.tenant = ReadString(configuration, VTDL_CONFIG_KEY_TENANT_ID);
  s.clp = ReadString(configuration, VTDL_CONFIG_KEY_CLP_ID);
  s.compress = ReadInteger(configuration, VTDL_CONFIG_KEY_ENABLE_HTTP_BODY_COMPRESSION, 0) == 1;
  s.verbose = ReadInteger(configuration, VTDL_CONFIG_KEY_ENABLE_CURL_VERBOSE, 0) != 0;
  return s;
}

RequestComposer::RequestComposer(RequestKind kind) : kind_(kind) {
  if (kind_ != RequestKind::kHostQuestion) stream_ = std::make_unique<DeflateStream>();
}

void RequestComposer::Apply(const RequestSettings& settings) {
  https_ = settings.https;
  compress_ = settings.compress;
  server_host_ = WideToAnsi(settings.server_host);
  product_user_agent_ = WideToAnsi(settings.product_user_agent);
  const char* code = LanguageCode(settings.language);
  language_ = code[0] ? std::string("LANG=") + code : std::string();
  tenant_ = "TENANT_ID=" + WideToAnsi(settings.tenant);
  clp_ = "CLP_ID=" + WideToAnsi(settings.clp);

  header_lines_.clear();
  header_lines_.emplace_back(kExpectHeader);
  if (kind_ == RequestKind::kHostQuestion) return;
  if (settings.verbose) header_lines_.emplace_back(kPragmaHeader);
  if (settings.HasOrigin()) {
    header_lines_.emplace_back(kOriginHeaderName).append(WideToAnsi(settings.origin_host));
  }
}

const std::string& RequestComposer::Url(std::string_view path) {
  url_.assign(https_ ? "https://" : "http://").append(server_host_).append("/").append(path);
  return url_;
}

const std::string& RequestComposer::UserAgent(std::string_view engine_name) {
  user_agent_.assign(product_user_agent_).append(";").append(LibraryVersionToken());
  if (kind_ == RequestKind::kServerCheck) return user_agent_;
  user_agent_.append(";").append(engine_name);
  if (kind_ == RequestKind::kHostQuestion) return user_agent_;
  user_agent_.append(";").append(language_);
  user_agent_.append(";").append(tenant_);
  user_agent_.append(";").append(clp_);
  return user_agent_;
}

RequestComposer::WireBody RequestComposer::Body(const void* input, int32_t size,
                                                const CCNamedLog* log) {
  const WireBody plain{static_cast<const uint8_t*>(input), size, {}};
  // A negative size is the transport's to refuse.
  if (!input || !compress_ || size < 0) return plain;
  int32_t length = 0;
  const bool done = stream_ ? Compress(*stream_, input, size, buffer_, capacity_, length, log)
                            : Compress(input, size, buffer_, capacity_, length, log);
  if (done && length != 0) return WireBody{buffer_.get(), length, kCompressionHeader};
  if (kind_ == RequestKind::kHostQuestion) {
    VT_LOG(log, VT_ERROR, "compress error, prepare query body without compression.");
  } else {
    VT_LOG(log, VT_ERROR, "compress error, send query without compression.");
  }
  return plain;
}

void RequestComposer::ReleaseBody() noexcept {
  buffer_.reset();
  capacity_ = 0;
}

}  // namespace corvane::vantor
