#include "transport/curl_descriptors.h"

#include "platform/inherited_handles.h"

namespace corvane::vantor {
namespace {

curl_socket_t OpenSocket(void* /*data*/, curlsocktype /*purpose*/, curl_sockaddr* address) {
  const uint64_t socket =
      OpenSocketNotInherited(address->family, address->socktype, address->protocol);
  return socket == kNoSocket ? CURL_SOCKET_BAD : static_cast<curl_socket_t>(socket);
}

}  // namespace

void SetSocketsNotInherited(CURL* handle) {
  curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, &OpenSocket);
  curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, nullptr);
}

CURLM* MultiInitNotInherited() {
  CURLM* multi = nullptr;
  // libcurl makes the pair in curl_multi_init; curl_multi_wakeup sends one
  // byte through it and a poll without waiting reads it again.
  MarkWakeupPairNotInherited([&] { multi = curl_multi_init(); },
                             [&] {
                               if (multi) curl_multi_wakeup(multi);
                             },
                             [&] {
                               if (multi) curl_multi_poll(multi, nullptr, 0, 0, nullptr);
                             });
  return multi;
}

}  // namespace corvane::vantor
