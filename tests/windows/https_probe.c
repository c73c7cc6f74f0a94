/*
 * The TLS stack of the Windows build on its own: libcurl over OpenSSL, as the
 * dependency cache built them, GETs a URL and prints what came of it.
 *
 *   https_probe.exe URL CA-FILE
 *
 * Prints "curl N verify N http N" and exits with libcurl's code.
 */
#include <curl/curl.h>
#include <stdio.h>

static size_t discard(char* data, size_t size, size_t count, void* user) {
  (void)data;
  (void)user;
  return size * count;
}

int main(int argc, char** argv) {
  CURL* curl;
  CURLcode rc;
  long verify = -1, http = 0;
  if (argc != 3) {
    fprintf(stderr, "usage: https_probe URL CA-FILE\n");
    return 2;
  }
  if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) return 2;
  printf("%s\n", curl_version());
  curl = curl_easy_init();
  if (curl == NULL) return 2;
  curl_easy_setopt(curl, CURLOPT_URL, argv[1]);
  curl_easy_setopt(curl, CURLOPT_CAINFO, argv[2]);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  rc = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_SSL_VERIFYRESULT, &verify);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &http);
  printf("curl %d verify %ld http %ld\n", (int)rc, verify, http);
  curl_easy_cleanup(curl);
  curl_global_cleanup();
  return (int)rc;
}
