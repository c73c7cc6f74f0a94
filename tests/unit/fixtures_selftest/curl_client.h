// A thin libcurl easy-handle wrapper for the fixture self-tests.
#pragma once

#include <curl/curl.h>

#include <string>
#include <vector>

namespace corvane::vantor::fixtures {

struct CurlRequest {
  std::string url{};
  std::string body{};
  bool post = true;
  std::vector<std::string> headers{};  // "Name: value"; "Name:" removes a header curl would send
  std::string ca_file{};               // empty: no peer check
  std::string crl_file{};
  long ssl_version = CURL_SSLVERSION_DEFAULT;
  std::string proxy{};  // "http://127.0.0.1:port"; empty: no proxy
  unsigned long proxy_auth = CURLAUTH_BASIC;
  std::string proxy_userpwd{};  // "user:password"; empty: none
  bool tunnel = true;           // CONNECT through the proxy even for http URLs
  long timeout_ms = 30000;
  bool accept_gzip = false;
};

struct CurlResponse {
  CURLcode code = CURLE_OK;
  long status = 0;
  long connect_code = 0;  // the proxy's answer to CONNECT
  long proxy_auth_avail = 0;
  long new_connections = 0;
  std::string body;
  std::string headers;  // every response header line as received
  std::string error;
};

// Keeps one easy handle, so consecutive Perform calls may reuse the connection.
class CurlClient {
 public:
  CurlClient();
  ~CurlClient();
  CurlClient(const CurlClient&) = delete;
  CurlClient& operator=(const CurlClient&) = delete;

  CurlResponse Perform(const CurlRequest& request);

 private:
  CURL* handle_;
};

// One request on a fresh handle.
CurlResponse CurlOnce(const CurlRequest& request);

}  // namespace corvane::vantor::fixtures
