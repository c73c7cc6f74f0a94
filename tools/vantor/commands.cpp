/*
 * Runs the tool's version, config, query, probe and compose commands through the library's
 * function table. Apart from version, a command opens a handle, makes its library calls, prints
 * text or JSON and deletes the handle again. Keys and input are prepared before the handle is
 * opened, so a failure there leaves nothing to release. The value returned is the exit code, which
 * follows the library's status.
 */
#include "commands.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "keys.h"
#include "library_api.h"
#include "output.h"
#include "settings.h"

#ifndef VANTOR_TOOL_VERSION
// Used only when the build does not define a version.
#define VANTOR_TOOL_VERSION "0"
#endif

namespace vantor_tool {
namespace {

using Json = nlohmann::json;

// The fields of one answer.
struct Answer {
  int32_t rc = 0;
  int32_t http = 0, detail = 0, transport = 0;
  std::string error;
  std::vector<uint8_t> body;
  double seconds = 0;
  // Stays false when the library returned no result object; the codes above are then just their
  // initial zeros, and PrintAnswer leaves them out.
  bool has_result = false;
};

// Asks one question and copies everything out of the result, so the Answer stays valid after the
// result is deleted. It changes none of its arguments, which lets CommandQuery call it from
// several threads with the same ones.
Answer Ask(const vtQueryStruct& para, const KeyBuilder& keys, const std::vector<uint8_t>& input) {
  Answer a;
  vtResultStruct* result = nullptr;
  const auto start = std::chrono::steady_clock::now();
  a.rc =
      Api().vtQuery(&para, keys.keys(), input.data(), static_cast<uint32_t>(input.size()), &result);
  // Taken straight after the query, so the time does not include reading out the result.
  a.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The pointer is tested and not the status, so a failed query that still has a result keeps its
  // HTTP status and error text.
  if (!result) return a;
  a.has_result = true;
  Api().vtGetResultInteger(result, VTDL_RESULT_KEY_HTTP_RETURN_CODE, &a.http);
  Api().vtGetResultInteger(result, VTDL_RESULT_KEY_DETAIL_CODE, &a.detail);
  Api().vtGetResultInteger(result, VTDL_RESULT_KEY_CURL_ERROR_CODE, &a.transport);
  // Starts out empty, so that a call that writes nothing leaves an empty error text.
  char error[512] = "";
  Api().vtGetResultString(result, VTDL_RESULT_KEY_ERROR_STRING, error, sizeof(error));
  a.error = error;
  const uint8_t* body = nullptr;
  int32_t size = 0;
  // The blob is reached through a pointer obtained from the result, so it is copied before
  // vtDeleteResult.
  if (Api().vtGetResultBlob(result, &body, &size) == VTDL_OK && body && size > 0)
    a.body.assign(body, body + size);
  Api().vtDeleteResult(result);
  return a;
}

Json StatusJson(const char* command, int32_t rc) {
  return Json{{"command", command}, {"status", StatusName(rc)}, {"status_value", rc}};
}

Json AnswerJson(const Answer& a, uint32_t question) {
  Json j = StatusJson("query", a.rc);
  j["question"] = question;
  j["http_status"] = a.http;
  j["detail_code"] = a.detail;
  j["transport_code"] = a.transport;
  j["error"] = a.error;
  PutBytes(j, "body", a.body.data(), a.body.size());
  j["timings"] = {{"total_seconds", a.seconds}};
  return j;
}

void PrintAnswer(const Answer& a) {
  std::printf("status: %s (%d)\n", StatusName(a.rc).c_str(), a.rc);
  if (!a.has_result) return;
  std::printf("http status: %d\ndetail code: %d\ncurl code: %d\n", a.http, a.detail, a.transport);
  if (!a.error.empty()) std::printf("error: %s\n", a.error.c_str());
  if (!a.body.empty()) PrintBody(a.body.data(), static_cast<int32_t>(a.body.size()));
}

}  // namespace

int CommandVersion(const Options& o) {
  if (int code = RequireLibrary(); code != kExitOk) return code;
  char version[64];
  int32_t rc = Api().vtGetVersion(version, sizeof(version));
  if (rc != VTDL_OK) {
    std::fprintf(stderr, "vantor: vtGetVersion failed: %s\n", StatusName(rc).c_str());
    return kExitFailure;
  }
  if (o.json) {
    Json j = StatusJson("version", rc);
    j["version"] = version;
    PrintJson(j);
  } else {
    std::printf("vantorlib %s\n", version);
  }
  return kExitOk;
}

// Prints the tool's own version even if the library cannot be loaded, but the exit code is that of
// the library part.
int CommandToolVersion() {
  std::printf("vantor %s\n", VANTOR_TOOL_VERSION);
  // Flushed so that this line comes out before any message that CommandVersion writes to the
  // unbuffered stderr.
  std::fflush(stdout);
  Options o;
  return CommandVersion(o);
}

int CommandConfig(const Options& o) {
  uint64_t handle = 0;
  if (int code = OpenHandle(o, VTDL_QUERY, false, &handle); code != kExitOk) return code;
  Json settings = Json::object();
  // The table ends with an entry whose name is null.
  for (const SettingName* s = AllSettings(); s->name; ++s) {
    std::string text = "?";
    Json value;
    if (s->is_string) {
      wchar_t buffer[2048];
      int32_t rc =
          Api().vtGetConfigString(handle, s->key, buffer, sizeof(buffer) / sizeof(buffer[0]));
      if (s->key == VTDL_CONFIG_KEY_PROXY_PASSWORD) {
        text = buffer[0] ? "(set)" : "";
      } else if (rc == VTDL_OK) {
        text = Narrow(buffer);
      }
      value = text;
    } else {
      int32_t number = 0;
      // value is assigned only on success, so an integer that cannot be read shows as "?" in text
      // and as null in JSON.
      if (Api().vtGetConfigInteger(handle, s->key, &number) == VTDL_OK) {
        text = std::to_string(number);
        value = number;
      }
    }
    if (o.json) {
      settings[s->name] = {{"id", s->key}, {"value", value}};
    } else {
      std::printf("%-28s (%u) = %s\n", s->name, s->key, text.c_str());
    }
  }
  if (o.json) {
    Json j = StatusJson("config", VTDL_OK);
    j["engine"] = EngineLabel(o.engine);
    j["settings"] = settings;
    PrintJson(j);
  }
  Api().vtDeleteHandle(handle);
  return kExitOk;
}

int CommandQuery(const Options& o) {
  KeyBuilder keys;
  std::vector<uint8_t> input;
  if (!keys.Build(o)) return kExitUsage;
  if (int code = ReadInput(o, &input); code != kExitOk) return code;
  uint64_t handle = 0;
  if (int code = OpenHandle(o, VTDL_QUERY, true, &handle); code != kExitOk) return code;
  // One query structure with one handle serves all rounds and threads.
  const vtQueryStruct para{VTDL_QUERY_STRUCT_VERSION, 0, handle};
  // A single failed answer in any round makes the whole command return kExitFailure, though the
  // remaining questions are still asked.
  bool all_ok = true;
  // Numbers the JSON answers across rounds and threads: 2 rounds of 3 threads give 1 to 6.
  uint32_t question = 0;

  for (uint32_t round = 0; round < o.repeat; ++round) {
    if (o.threads == 1) {
      const Answer a = Ask(para, keys, input);
      all_ok = all_ok && a.rc == VTDL_OK;
      if (o.json) {
        PrintJson(AnswerJson(a, ++question));
        continue;
      }
      if (o.repeat > 1) std::printf("-- question %u\n", round + 1);
      PrintAnswer(a);
      continue;
    }
    // Many identical questions at once: they share one request in flight.
    std::vector<Answer> answers(o.threads);
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < o.threads; ++t) {
      // t is captured by value because the loop goes on changing it. Each thread writes only its
      // own slot of a vector that already has its full size, so no lock is needed.
      threads.emplace_back([&, t] { answers[t] = Ask(para, keys, input); });
    }
    // All threads must have ended before the answers are read and before the locals they refer to
    // go away.
    for (auto& t : threads) t.join();
    std::map<std::string, int> outcomes;
    for (const Answer& a : answers) {
      all_ok = all_ok && a.rc == VTDL_OK;
      if (o.json) PrintJson(AnswerJson(a, ++question));
      // Answers are grouped by status and HTTP code. With equal statuses, 6 answers of 200 and 2
      // of 503 print as two lines, x6 and x2.
      ++outcomes[StatusName(a.rc) + " http " + std::to_string(a.http)];
    }
    if (o.json) continue;
    std::printf("%u concurrent questions:\n", o.threads);
    for (const auto& [outcome, count] : outcomes) std::printf("  %s x%d\n", outcome.c_str(), count);
  }
  Api().vtDeleteHandle(handle);
  return all_ok ? kExitOk : kExitFailure;
}

int CommandProbe(const Options& o) {
  uint64_t handle = 0;
  if (int code = OpenHandle(o, VTDL_CHK_SVR_STATUS, false, &handle); code != kExitOk) return code;
  // These keep their zeros if the call does not set them, since both are printed whatever the
  // status is.
  int32_t http = 0;
  double seconds = 0;
  int32_t rc = Api().vtChkServerStatus(handle, o.timeout_ms, &http, &seconds);
  if (o.json) {
    Json j = StatusJson("probe", rc);
    j["http_status"] = http;
    j["timings"] = {{"total_seconds", seconds}};
    PrintJson(j);
  } else {
    std::printf("status: %s (%d)\nhttp status: %d\ntotal time: %.6f s\n", StatusName(rc).c_str(),
                rc, http, seconds);
  }
  Api().vtDeleteHandle(handle);
  return rc == VTDL_OK ? kExitOk : kExitFailure;
}

// Shows the HTTP request that the library would build for the given keys and input, and can save
// its body to a file.
int CommandCompose(const Options& o) {
  KeyBuilder keys;
  std::vector<uint8_t> input;
  if (!keys.Build(o)) return kExitUsage;
  if (int code = ReadInput(o, &input); code != kExitOk) return code;
  uint64_t handle = 0;
  if (int code = OpenHandle(o, VTDL_NO_SOCKET, true, &handle); code != kExitOk) return code;
  const vtQueryStruct para{VTDL_QUERY_STRUCT_VERSION, 0, handle};
  vtHTTPRequestInfo* info = nullptr;
  int32_t rc = Api().vtComposeHTTPRequestInfo(&para, keys.keys(), input.data(),
                                              static_cast<uint32_t>(input.size()), &info);
  Json j = StatusJson("compose", rc);
  if (!o.json) std::printf("status: %s (%d)\n", StatusName(rc).c_str(), rc);
  int exit_code = rc == VTDL_OK ? kExitOk : kExitFailure;
  // Without a request there is only the status to report; the JSON document is still printed
  // below.
  if (info) {
    const char* method = info->http_method == VTDL_HTTP_METHOD_POST ? "POST" : "GET";
    if (o.json) {
      j["method"] = method;
      j["host"] = info->domain;
      // The library gives the path without its leading slash, so "a/b" is shown as "/a/b".
      j["path"] = std::string("/") + info->path;
      j["user_agent"] = info->user_agent;
      j["headers"] = Json::array();
      for (uint32_t i = 0; i < info->extra_header_count; ++i)
        j["headers"].push_back(info->extra_headers[i]);
      PutBytes(j, "body", info->body, info->body_len);
      j["input_size"] = input.size();
    } else {
      std::printf("method: %s\nhost: %s\npath: /%s\nuser agent: %s\n", method, info->domain,
                  info->path, info->user_agent);
      for (uint32_t i = 0; i < info->extra_header_count; ++i)
        std::printf("header: %s\n", info->extra_headers[i]);
      std::printf("body size: %u (input %zu)\n", info->body_len, input.size());
    }
    if (!o.body_out.empty()) {
      std::ofstream out(o.body_out, std::ios::binary);
      out.write(reinterpret_cast<const char*>(info->body), info->body_len);
      // One test after the write also covers a failed open, because writing to an unopened stream
      // fails too. The exit code then replaces the one from the status.
      if (!out) {
        std::fprintf(stderr, "vantor: cannot write %s\n", o.body_out.c_str());
        exit_code = kExitUnavailable;
      } else if (!o.json) {
        std::printf("body written to %s\n", o.body_out.c_str());
      }
    }
    // Comes after the last use of info. The JSON document holds its own copies of the texts, so it
    // can be printed afterwards.
    Api().vtReleaseRequestInfo(&info);
  }
  if (o.json) PrintJson(j);
  Api().vtDeleteHandle(handle);
  return exit_code;
}

}  // namespace vantor_tool
