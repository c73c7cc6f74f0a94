// CurlHelper: proxy and TLS options, the per-call time-out, and the proxy
// authentication negotiation.

#include "common/url_text.h"
#include "config/trusted_file_cache.h"
#include "config/vt_configure.h"
#include "platform/code_page.h"
#include "platform/config_file_read.h"
#include "platform/path_text.h"
#include "platform/system_trust.h"
#include "transport/curl_helper.h"
#include "transport/status_text.h"
#include "vantorlib.h"

namespace corvane::vantor {

namespace {

int32_t ReadIntegerKey(const std::shared_ptr<VtConfigure>& configuration, int32_t key,
                       int32_t& value) {
  if (!configuration) return VTDL_NOT_INIT;
  int32_t v = 0;
  const int32_t rc = configuration->GetInteger(key, &v);
  if (rc == VTDL_OK) value = v;
  return rc;
}

int32_t ReadStringKey(const std::shared_ptr<VtConfigure>& configuration, int32_t key,
                      std::wstring& value) {
  if (!configuration) return VTDL_NOT_INIT;
  std::wstring v;
  const int32_t rc = configuration->GetString(key, &v);
  if (rc == VTDL_OK) value = std::move(v);
  return rc;
}

}  // namespace

void CurlHelper::SetProxyOpt(const std::shared_ptr<VtConfigure>& configuration) {
  // An explicit, empty exception list: NO_PROXY and no_proxy in the
  // environment never send a request past the configured proxy.
  curl_easy_setopt(handle_, CURLOPT_NOPROXY, "");
  int32_t use_proxy = 0;
  if (ReadIntegerKey(configuration, VTDL_CONFIG_KEY_USE_PROXY, use_proxy) != VTDL_OK ||
      use_proxy == 0) {
    // An empty proxy also keeps libcurl from taking one from the environment.
    curl_easy_setopt(handle_, CURLOPT_PROXY, "");
    proxy_in_use_ = false;
    debug_context_.secrets.clear();
    return;
  }

  std::wstring host, user, password;
  int32_t port = 0;
  int32_t auth = CURLAUTH_BASIC | CURLAUTH_DIGEST | CURLAUTH_NTLM;
  ReadStringKey(configuration, VTDL_CONFIG_KEY_PROXY, host);
  ReadIntegerKey(configuration, VTDL_CONFIG_KEY_PROXY_PORT, port);
  ReadStringKey(configuration, VTDL_CONFIG_KEY_PROXY_USERNAME, user);
  ReadStringKey(configuration, VTDL_CONFIG_KEY_PROXY_PASSWORD, password);
  ReadIntegerKey(configuration, VTDL_CONFIG_KEY_PROXY_AUTH, auth);

  const std::string narrow_password = WideToAnsi(password);
  curl_easy_setopt(handle_, CURLOPT_PROXY, WideToAnsi(host).c_str());
  curl_easy_setopt(handle_, CURLOPT_PROXYPORT, static_cast<long>(port));
  // User and password go in separately, so a ':' in the user name stays
  // part of it.
  curl_easy_setopt(handle_, CURLOPT_PROXYUSERNAME, WideToAnsi(user).c_str());
  curl_easy_setopt(handle_, CURLOPT_PROXYPASSWORD, narrow_password.c_str());
  curl_easy_setopt(handle_, CURLOPT_PROXYAUTH,
                   static_cast<unsigned long>(static_cast<uint32_t>(auth)));

  // The password is never logged; the verbose trace masks it too.
  debug_context_.secrets.clear();
  if (!narrow_password.empty()) debug_context_.secrets.push_back(narrow_password);
  const std::string utf8_password = WideToUtf8(password);
  if (!utf8_password.empty() && utf8_password != narrow_password) {
    debug_context_.secrets.push_back(utf8_password);
  }

  VT_LOG(logger_, VT_DEBUG,
         "UseProxy\t=\t{0}\nProxy\t=\t{1}\nProxyPort\t=\t{2}\nhasProxyAuth\t=\t{3}"
         "\nProxyUsername\t=\t{4}",
         use_proxy, MaskUserInfo(host), port, auth, user);

  // The DNS retry resolves the proxy's host name: the setting may be a URL
  // ("http://user:pw@proxy:3128"), whose own port libcurl prefers.
  target_host_ = host;
  target_port_ = static_cast<uint32_t>(port);
  UrlParts parts;
  const std::string narrow_host = WideToAnsi(host);
  if (SplitUrl(narrow_host, true, parts)) {
    target_host_ = AnsiToWide(parts.host);
    if (parts.has_port) target_port_ = parts.port;
  }
  proxy_in_use_ = true;
}

// The bundle goes to libcurl as the bytes read from the descriptor its trust
// checks ran on; a refused or unreadable bundle makes every transfer fail
// with CURLE_SSL_CACERT_BADFILE, as a bundle libcurl cannot read does.
void CurlHelper::SetCaBundleBytes(const std::string& ca_file,
                                  const std::shared_ptr<VtConfigure>& configuration) {
  const TrustedFileCache::Entry entry = configuration->TrustedFiles().Get(ca_file);
  if (!entry.bytes) {
    VT_LOG(logger_, VT_WARN, "CA bundle {0} {1}; the queries of this handle fail (libcurl code 77)",
           ca_file, DescribeConfigFileResult(entry.result));
    ca_bytes_.reset();
    curl_easy_setopt(handle_, CURLOPT_CAINFO_BLOB, nullptr);
    trust_failure_ = CURLE_SSL_CACERT_BADFILE;
    return;
  }
  curl_blob blob{};
  blob.data = const_cast<char*>(entry.bytes->data());
  blob.len = entry.bytes->size();
  blob.flags = CURL_BLOB_NOCOPY;  // the bytes stay alive in ca_bytes_ and the cache
  const CURLcode rc = curl_easy_setopt(handle_, CURLOPT_CAINFO_BLOB, &blob);
  if (rc != CURLE_OK) {
    VT_LOG(logger_, VT_DEBUG, "Set curl option CURLOPT_CAINFO to {0} failed, ret={1}", ca_file,
           static_cast<int>(rc));
  }
  ca_bytes_ = entry.bytes;
}

// libcurl takes a CRL only by path (CURLOPT_CRLFILE); the checked bytes are
// added to each connection's trust store by the TLS context hook instead.
void CurlHelper::SetCrlBytes(const std::string& crl_file,
                             const std::shared_ptr<VtConfigure>& configuration) {
  curl_easy_setopt(handle_, CURLOPT_CRLFILE, nullptr);
  tls_hooks_.crl.reset();
  if (crl_file.empty()) return;
  const TrustedFileCache::Entry entry = configuration->TrustedFiles().Get(crl_file);
  if (!entry.bytes) {
    VT_LOG(logger_, VT_WARN, "CRL file {0} {1}; the queries of this handle fail (libcurl code 82)",
           crl_file, DescribeConfigFileResult(entry.result));
    trust_failure_ = CURLE_SSL_CRL_BADFILE;
    return;
  }
  tls_hooks_.crl = entry.bytes;
}

void CurlHelper::SetSSLOpt(const std::shared_ptr<VtConfigure>& configuration) {
  trust_failure_ = CURLE_OK;
  std::wstring ca_path;  // empty: the system's trust store
  std::wstring crl_path;
  std::wstring ciphers;

  int32_t verify_peer = 1;
  const int32_t verify_rc = ReadIntegerKey(configuration, VTDL_CONFIG_KEY_VERIFY_PEER, verify_peer);
  if (verify_rc != VTDL_OK) {
    // An unreadable switch must not turn the certificate check off.
    VT_LOG(logger_, VT_WARN, "Get VTDL_CONFIG_KEY_VERIFY_PEER property error, rc={0}",
           StatusText(verify_rc));
    verify_peer = 1;
  }

  if (verify_peer == 0) {
    curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYHOST, 0L);
    tls_hooks_.crl.reset();
  } else {
    ReadStringKey(configuration, VTDL_CONFIG_KEY_CA_INFO_PATH, ca_path);
    ReadStringKey(configuration, VTDL_CONFIG_KEY_CRL_FILE_PATH, crl_path);
    curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYHOST, 2L);

    std::string ca_file = WideToAnsi(ca_path);
    if (ca_file.empty()) {
      // No bundle configured or found: libcurl's own default, the system's
      // trust store (a refresh may come after a bundle was set).
      char* system_bundle = nullptr;
      curl_easy_getinfo(handle_, CURLINFO_CAINFO, &system_bundle);
      curl_easy_setopt(handle_, CURLOPT_CAINFO_BLOB, nullptr);
      curl_easy_setopt(handle_, CURLOPT_CAINFO, system_bundle);
      ca_bytes_.reset();
      const bool os_store = MachineTrustStore() == SystemTrustStore::kOsCertificateStore;
      if (os_store) curl_easy_setopt(handle_, CURLOPT_SSL_OPTIONS, long{CURLSSLOPT_NATIVE_CA});
      VT_LOG(logger_, VT_INFO,
             "No CA bundle configured or found; using the system trust store ({0})",
             std::string_view(os_store        ? "the certificate store"
                              : system_bundle ? system_bundle
                                              : "OpenSSL's default"));
    } else {
      if (MachineTrustStore() == SystemTrustStore::kOsCertificateStore) {
        curl_easy_setopt(handle_, CURLOPT_SSL_OPTIONS, 0L);  // the bundle alone
      }
      SetCaBundleBytes(CaBundleFile(PathToUtf8(WideToPath(ca_path))), configuration);
    }
    SetCrlBytes(PathToUtf8(WideToPath(crl_path)), configuration);
  }

  const int32_t cipher_rc = ReadStringKey(configuration, VTDL_CONFIG_KEY_SSL_CIPHERS, ciphers);
  if (cipher_rc != VTDL_OK) {
    VT_LOG(logger_, VT_WARN, "Get VTDL_CONFIG_KEY_SSL_CIPHERS property error, rc={0}",
           StatusText(cipher_rc));
  } else if (!ciphers.empty()) {
    curl_easy_setopt(handle_, CURLOPT_SSL_CIPHER_LIST, WideToAnsi(ciphers).c_str());
  } else {
    // Empty: back to libcurl's default list (also after a refresh).
    curl_easy_setopt(handle_, CURLOPT_SSL_CIPHER_LIST, nullptr);
  }

  VT_LOG(logger_, VT_DEBUG,
         "VerifyPeer\t=\t{0}\nCAInfoPath\t=\t{1}\nCRLFilePath\t=\t{2}\nCipherList\t=\t{3}",
         verify_peer, ca_path, crl_path, ciphers);
}

// Zero sets nothing, so the handle keeps the limit it had. Other values bound the whole transfer,
// connecting included.
void CurlHelper::SetQeuryTimeout(uint32_t milliseconds) {
  if (milliseconds != 0) {
    curl_easy_setopt(handle_, CURLOPT_TIMEOUT_MS, static_cast<long>(milliseconds));
  }
  VT_LOG(logger_, VT_DEBUG, "QueryTimeout\t=\t{0}ms", milliseconds);
}

// Judges the handle's last transfer. Through a tunnel the proxy refuses in its answer to CONNECT,
// for a plain HTTP request in the ordinary response, so both codes are checked. An unreadable code
// gives false, which ends the loop in PickOneProxyAuthentication.
bool CurlHelper::IsProxyAuthenticationError() {
  long connect_code = 0;
  CURLcode rc = curl_easy_getinfo(handle_, CURLINFO_HTTP_CONNECTCODE, &connect_code);
  if (rc != CURLE_OK) {
    VT_LOG(logger_, VT_ERROR, "failed to get HTTP connect code, code: {0}", static_cast<int>(rc));
    return false;
  }
  long response_code = 0;
  rc = curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &response_code);
  if (rc != CURLE_OK) {
    VT_LOG(logger_, VT_ERROR, "failed to get HTTP response code, code: {0}", static_cast<int>(rc));
    return false;
  }
  return connect_code == 407 || response_code == 407;
}

bool CurlHelper::TryProxyAuthentication(long method, TransferResult& result) {
  const CURLcode rc =
      curl_easy_setopt(handle_, CURLOPT_PROXYAUTH, static_cast<unsigned long>(method));
  if (rc != CURLE_OK) {
    VT_LOG(logger_, VT_ERROR, "failed to set proxy authentication method, code: {0}",
           static_cast<int>(rc));
    return false;
  }
  result = Perform();
  return result.done();
}

bool CurlHelper::PickOneProxyAuthentication(long availableMask, long& chosenMethod,
                                            TransferResult& result) {
  struct Method {
    long bit;
    const char* attempt;
    const char* success;
  };
  static constexpr Method kOrder[] = {
      {CURLAUTH_DIGEST, "Try digest proxy authentication", "digest proxy authentication OK"},
      {CURLAUTH_NTLM, "Try NTLM proxy authentication", "NTLM proxy authentication OK"},
      {CURLAUTH_BASIC, "Try basic proxy authentication", "basic proxy authentication OK"},
  };
  for (const Method& m : kOrder) {
    if ((availableMask & m.bit) == 0) continue;
    VT_LOG(logger_, VT_DEBUG, "{0}", std::string_view(m.attempt));
    if (TryProxyAuthentication(m.bit, result)) {
      chosenMethod = m.bit;
      VT_LOG(logger_, VT_DEBUG, "{0}", std::string_view(m.success));
      return true;
    }
    // Anything but the proxy's refusal ends the negotiation.
    if (!IsProxyAuthenticationError() || terminate_.load()) return false;
  }
  return false;
}

}  // namespace corvane::vantor
