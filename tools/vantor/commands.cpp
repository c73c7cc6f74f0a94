#include "commands.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "keys.h"
#include "settings.h"
#include "vantorlib.h"

namespace vantor_tool {
namespace {

// Prints one result; true when the call succeeded.
bool PrintResult(int32_t rc, vtResultStruct* result) {
  std::printf("status: %s (%d)\n", StatusName(rc).c_str(), rc);
  if (!result) return rc == VTDL_OK;
  int32_t http = 0, detail = 0, curl = 0;
  vtGetResultInteger(result, VTDL_RESULT_KEY_HTTP_RETURN_CODE, &http);
  vtGetResultInteger(result, VTDL_RESULT_KEY_DETAIL_CODE, &detail);
  vtGetResultInteger(result, VTDL_RESULT_KEY_CURL_ERROR_CODE, &curl);
  char error[512] = "";
  vtGetResultString(result, VTDL_RESULT_KEY_ERROR_STRING, error, sizeof(error));
  std::printf("http status: %d\ndetail code: %d\ncurl code: %d\n", http, detail, curl);
  if (error[0]) std::printf("error: %s\n", error);
  const uint8_t* body = nullptr;
  int32_t size = 0;
  if (vtGetResultBlob(result, &body, &size) == VTDL_OK && body && size > 0) PrintBody(body, size);
  return rc == VTDL_OK;
}

}  // namespace

int CommandVersion() {
  char version[64];
  int32_t rc = vtGetVersion(version, sizeof(version));
  if (rc != VTDL_OK) {
    std::fprintf(stderr, "vantor: vtGetVersion failed: %s\n", StatusName(rc).c_str());
    return 1;
  }
  std::printf("vantorlib %s\n", version);
  return 0;
}

int CommandConfig(const Options& o) {
  uint64_t handle = 0;
  if (!OpenHandle(o, VTDL_QUERY, false, &handle)) return 1;
  for (const SettingName* s = AllSettings(); s->name; ++s) {
    if (s->is_string) {
      wchar_t buffer[2048];
      int32_t rc = vtGetConfigString(handle, s->key, buffer, sizeof(buffer) / sizeof(buffer[0]));
      if (s->key == VTDL_CONFIG_KEY_PROXY_PASSWORD) {
        std::printf("%-28s (%u) = %s\n", s->name, s->key, buffer[0] ? "(set)" : "");
      } else {
        std::printf("%-28s (%u) = %s\n", s->name, s->key, rc == VTDL_OK ? Narrow(buffer).c_str() : "?");
      }
    } else {
      int32_t value = 0;
      int32_t rc = vtGetConfigInteger(handle, s->key, &value);
      std::printf("%-28s (%u) = %s\n", s->name, s->key,
                  rc == VTDL_OK ? std::to_string(value).c_str() : "?");
    }
  }
  vtDeleteHandle(handle);
  return 0;
}

int CommandQuery(const Options& o) {
  KeyBuilder keys;
  std::vector<uint8_t> input;
  if (!keys.Build(o) || !ReadInput(o, &input)) return 2;
  uint64_t handle = 0;
  if (!OpenHandle(o, VTDL_QUERY, true, &handle)) return 1;
  const vtQueryStruct para{VTDL_QUERY_STRUCT_VERSION, 0, handle};
  bool all_ok = true;

  for (int round = 0; round < o.repeat; ++round) {
    if (o.threads == 1) {
      vtResultStruct* result = nullptr;
      int32_t rc = vtQuery(&para, keys.keys(), input.data(), static_cast<uint32_t>(input.size()), &result);
      if (o.repeat > 1) std::printf("-- question %d\n", round + 1);
      all_ok = PrintResult(rc, result) && all_ok;
      if (result) vtDeleteResult(result);
      continue;
    }
    // Many identical questions at once: they share one request in flight.
    std::mutex mu;
    std::map<std::string, int> outcomes;
    std::vector<std::thread> threads;
    for (int t = 0; t < o.threads; ++t) {
      threads.emplace_back([&] {
        vtResultStruct* result = nullptr;
        int32_t rc = vtQuery(&para, keys.keys(), input.data(), static_cast<uint32_t>(input.size()), &result);
        int32_t http = 0;
        if (result) vtGetResultInteger(result, VTDL_RESULT_KEY_HTTP_RETURN_CODE, &http);
        if (result) vtDeleteResult(result);
        std::lock_guard<std::mutex> lock(mu);
        ++outcomes[StatusName(rc) + " http " + std::to_string(http)];
      });
    }
    for (auto& t : threads) t.join();
    std::printf("%d concurrent questions:\n", o.threads);
    for (const auto& [outcome, count] : outcomes) {
      std::printf("  %s x%d\n", outcome.c_str(), count);
      if (outcome.rfind("VTDL_OK", 0) != 0) all_ok = false;
    }
  }
  vtDeleteHandle(handle);
  return all_ok ? 0 : 1;
}

int CommandProbe(const Options& o) {
  uint64_t handle = 0;
  if (!OpenHandle(o, VTDL_CHK_SVR_STATUS, false, &handle)) return 1;
  int32_t http = 0;
  double seconds = 0;
  int32_t rc = vtChkServerStatus(handle, o.timeout_ms, &http, &seconds);
  std::printf("status: %s (%d)\nhttp status: %d\ntotal time: %.6f s\n", StatusName(rc).c_str(), rc,
              http, seconds);
  vtDeleteHandle(handle);
  return rc == VTDL_OK ? 0 : 1;
}

int CommandCompose(const Options& o) {
  KeyBuilder keys;
  std::vector<uint8_t> input;
  if (!keys.Build(o) || !ReadInput(o, &input)) return 2;
  uint64_t handle = 0;
  if (!OpenHandle(o, VTDL_NO_SOCKET, true, &handle)) return 1;
  const vtQueryStruct para{VTDL_QUERY_STRUCT_VERSION, 0, handle};
  vtHTTPRequestInfo* info = nullptr;
  int32_t rc = vtComposeHTTPRequestInfo(&para, keys.keys(), input.data(),
                                        static_cast<uint32_t>(input.size()), &info);
  std::printf("status: %s (%d)\n", StatusName(rc).c_str(), rc);
  int exit_code = rc == VTDL_OK ? 0 : 1;
  if (info) {
    std::printf("method: %s\nhost: %s\npath: /%s\nuser agent: %s\n",
                info->http_method == VTDL_HTTP_METHOD_POST ? "POST" : "GET", info->domain,
                info->path, info->user_agent);
    for (uint32_t i = 0; i < info->extra_header_count; ++i)
      std::printf("header: %s\n", info->extra_headers[i]);
    std::printf("body size: %u (input %zu)\n", info->body_len, input.size());
    if (!o.body_out.empty()) {
      std::ofstream out(o.body_out, std::ios::binary);
      out.write(reinterpret_cast<const char*>(info->body), info->body_len);
      if (!out) {
        std::fprintf(stderr, "vantor: cannot write %s\n", o.body_out.c_str());
        exit_code = 1;
      } else {
        std::printf("body written to %s\n", o.body_out.c_str());
      }
    }
    vtReleaseRequestInfo(&info);
  }
  vtDeleteHandle(handle);
  return exit_code;
}

}  // namespace vantor_tool
