// What the HTTP client does to every TLS context libcurl makes for it
// (CURLOPT_SSL_CTX_FUNCTION, called for each new connection before its
// handshake):
//
// - the TLS key log is switched off: libcurl writes the session secrets to
//   the file named by SSLKEYLOGFILE through the context's key-log callback,
//   which is removed here, so nothing is written whatever the environment says;
// - a close_notify alert read from the peer is reported to the answer's
//   framing (a body that ends with the connection is whole only after one);
// - the checked bytes of the CRL file, when one is configured, are added to the
//   context's trust store with CRL checking for the whole chain (libcurl has
//   no option that takes a CRL from memory: CURLOPT_CRLFILE opens a path).
#pragma once

#include <memory>
#include <string>

#include <curl/curl.h>

namespace corvane::vantor {

class AnswerFraming;

struct TlsContextHooks {
  AnswerFraming* framing = nullptr;        // receives close_notify
  std::shared_ptr<const std::string> crl;  // PEM; null: no CRL
};

// CURLOPT_SSL_CTX_FUNCTION with a TlsContextHooks as CURLOPT_SSL_CTX_DATA.
// CURLE_SSL_CRL_BADFILE when the CRL bytes hold no usable CRL (the
// connection is then not made); CURLE_OK otherwise.
CURLcode CurlSslContextCallback(CURL* handle, void* ssl_ctx, void* hooks);

}  // namespace corvane::vantor
