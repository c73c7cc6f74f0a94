// What libcurl opens, kept out of the programs the host starts: the sockets
// of its transfers (through its open-socket callback) and the wake-up socket
// pair of a multi handle (found and marked right after it is made).
#pragma once

#include <curl/curl.h>

namespace corvane::vantor {

// Sets the open-socket callback on `handle`: every socket its transfers open
// is made not inheritable in the same step.
void SetSocketsNotInherited(CURL* handle);

// curl_multi_init, with the multi handle's wake-up socket pair (when libcurl
// makes one that is inheritable) marked not inheritable.
CURLM* MultiInitNotInherited();

}  // namespace corvane::vantor
