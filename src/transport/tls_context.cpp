#include "transport/tls_context.h"

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include "transport/answer_framing.h"

namespace corvane::vantor {

namespace {

// The slot of a context's ex-data that holds its hooks.
int HooksIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

void InfoCallback(const SSL* ssl, int where, int value) {
  // Both bits: an alert, and one read from the peer (not one sent).
  if ((where & SSL_CB_READ_ALERT) != SSL_CB_READ_ALERT || (value & 0xFF) != SSL_AD_CLOSE_NOTIFY) {
    return;
  }
  const int index = HooksIndex();
  if (index < 0) return;
  auto* hooks = static_cast<TlsContextHooks*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), index));
  if (hooks && hooks->framing) hooks->framing->OnCloseNotify();
}

// Adds every PEM CRL of `pem` to the store; false when there is none or one
// is corrupt.
bool AddCrls(X509_STORE* store, const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return false;
  STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!infos) return false;
  int added = 0;
  bool ok = true;
  for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
    X509_INFO* info = sk_X509_INFO_value(infos, i);
    if (!info->crl) continue;
    if (X509_STORE_add_crl(store, info->crl) != 1) ok = false;
    ++added;
  }
  sk_X509_INFO_pop_free(infos, X509_INFO_free);
  return ok && added > 0;
}

}  // namespace

CURLcode CurlSslContextCallback(CURL* /*handle*/, void* ssl_ctx, void* hooks_pointer) {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  if (!ctx) return CURLE_OK;
  SSL_CTX_set_keylog_callback(ctx, nullptr);
  auto* hooks = static_cast<TlsContextHooks*>(hooks_pointer);
  if (!hooks) return CURLE_OK;
  const int index = HooksIndex();
  if (index >= 0 && SSL_CTX_set_ex_data(ctx, index, hooks) == 1) {
    SSL_CTX_set_info_callback(ctx, &InfoCallback);
  }
  if (hooks->crl) {
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    if (!store || !AddCrls(store, *hooks->crl)) return CURLE_SSL_CRL_BADFILE;
    X509_STORE_set_flags(store, X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
  }
  return CURLE_OK;
}

}  // namespace corvane::vantor
