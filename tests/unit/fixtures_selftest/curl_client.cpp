/*
 * Runs HTTP requests on a libcurl easy handle and gathers each result into a plain struct. Perform
 * resets the handle, sets its options from the request, transfers, then copies status codes and
 * error text next to the body and header lines collected by the callback. The reset clears options
 * but keeps open connections, so a later Perform on the same client can reuse one, while CurlOnce
 * starts with a new handle and so a new connection.
 */
#include "curl_client.h"

namespace corvane::vantor::fixtures {
namespace {

// Serves as both body and header callback, so out must point to a std::string. Returning a count
// other than size * count would make curl abort the transfer.
size_t Append(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

}  // namespace

CurlClient::CurlClient() : handle_(curl_easy_init()) {}

CurlClient::~CurlClient() { curl_easy_cleanup(handle_); }

CurlResponse CurlClient::Perform(const CurlRequest& r) {
  CurlResponse out;
  CURL* h = handle_;
  curl_easy_reset(h);
  char error[CURL_ERROR_SIZE] = {};
  curl_slist* headers = nullptr;
  for (const auto& line : r.headers) headers = curl_slist_append(headers, line.c_str());
  curl_easy_setopt(h, CURLOPT_URL, r.url.c_str());
  // Keeps curl's timeout handling off signals, which matters when clients run in several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, r.timeout_ms);
  if (r.post) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // curl keeps this pointer without copying, so r.body must stay unchanged until the transfer
    // ends. The explicit size lets a body contain zero bytes; without it curl would stop at the
    // first one.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, r.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(r.body.size()));
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Append);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &out.body);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, Append);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &out.headers);
  if (r.ca_file.empty()) {
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  } else {
    curl_easy_setopt(h, CURLOPT_CAINFO, r.ca_file.c_str());
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  }
  if (!r.crl_file.empty()) curl_easy_setopt(h, CURLOPT_CRLFILE, r.crl_file.c_str());
  curl_easy_setopt(h, CURLOPT_SSLVERSION, r.ssl_version);
  curl_easy_setopt(h, CURLOPT_PROXY,
                   r.proxy.c_str());  // "" also ignores proxies from the environment
  if (!r.proxy.empty()) {
    curl_easy_setopt(h, CURLOPT_PROXYAUTH, r.proxy_auth);
    if (!r.proxy_userpwd.empty())
      curl_easy_setopt(h, CURLOPT_PROXYUSERPWD, r.proxy_userpwd.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPPROXYTUNNEL, r.tunnel ? 1L : 0L);
  }
  // Besides sending the request header, this makes curl decode the answer, so out.body holds the
  // unpacked bytes.
  if (r.accept_gzip) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
  out.code = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &out.status);
  curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &out.connect_code);
  curl_easy_getinfo(h, CURLINFO_PROXYAUTH_AVAIL, &out.proxy_auth_avail);
  curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &out.new_connections);
  // curl fills the buffer only when it has details; otherwise the generic text for the code is
  // used, even after success.
  out.error = error[0] ? error : curl_easy_strerror(out.code);
  // The handle outlives this call, but the header list and the error buffer do not, so both
  // pointers are cleared before the list is freed.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_slist_free_all(headers);
  return out;
}

CurlResponse CurlOnce(const CurlRequest& request) {
  CurlClient client;
  return client.Perform(request);
}

}  // namespace corvane::vantor::fixtures
