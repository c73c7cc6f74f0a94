#include "options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vantor_tool {
namespace {

const char* const kStatusNames[] = {
    "VTDL_OK", "VTDL_FAIL", "VTDL_INVALID_PARAM", "VTDL_NOT_IMPLEMENT", "VTDL_NOT_FOUND",
    "VTDL_OUT_OF_BOUNDARY", "VTDL_OUT_OF_MEM", "VTDL_FILE_ERROR", "VTDL_ACCESS_CONST_ERROR",
    "VTDL_ACCESS_FAIL", "VTDL_INIT_FAIL", "VTDL_GLOBAL_INIT_FAIL", "VTDL_ALREADY_INIT",
    "VTDL_NOT_INIT", "VTDL_TIMEOUT", "VTDL_INVALID_ENGINE_TYPE", "VTDL_INVALID_OPERATION_TYPE",
    "VTDL_NETWORK_ERROR", "VTDL_SERVER_ERROR", "VTDL_SERVICE_STOPPED",
    "VTDL_CLOUD_SCAN_DISABLED", "VTDL_NO_AVAILABLE_RESOURCE", "VTDL_INVALID_USER_AGENT",
    "VTDL_NO_RESULT_IN_CACHE"};

bool ParseUnsigned(const char* text, uint32_t* out) {
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text, &end, 0);
  if (errno || !end || *end || end == text || v > 0xFFFFFFFFull) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

bool ParseEngine(const std::string& text, int32_t* out) {
  if (text == "file") {
    *out = VTDL_FILE;
  } else if (text == "behavior" || text == "behaviour") {
    *out = VTDL_BEHAVIOR;
  } else {
    uint32_t v;
    if (!ParseUnsigned(text.c_str(), &v)) return false;
    *out = static_cast<int32_t>(v);
  }
  return true;
}

}  // namespace

std::string StatusName(int32_t status) {
  if (status >= 0 && status < static_cast<int32_t>(sizeof(kStatusNames) / sizeof(kStatusNames[0])))
    return kStatusNames[status];
  return std::to_string(status);
}

void PrintUsage() {
  std::fputs(
      "usage: vantor COMMAND [options]\n"
      "commands:\n"
      "  version                 print the library version\n"
      "  config                  list every setting of a handle\n"
      "  query                   ask one question (vtQuery) and print the answer\n"
      "  probe                   run the server status check (vtChkServerStatus)\n"
      "  compose                 compose a request on a no-socket handle and print it\n"
      "  counters                print the shared-memory counters of an engine type\n"
      "options:\n"
      "  --engine file|behavior|N        engine type (default file)\n"
      "  --key-version V                 key structure version (default 0x1003 / 0x2001)\n"
      "  --number1..--number4 N          key numbers\n"
      "  --digest1..--digest4 HEX        key digests, 40 hexadecimal digits\n"
      "  --engine-name NAME              engine name of the key\n"
      "  --input FILE|-                  request input from a file or standard input\n"
      "  --data TEXT                     request input given inline (default: the text vantor)\n"
      "  --set NAME=VALUE                a setting by its INI name (repeatable)\n"
      "  --timeout MS                    probe time-out in milliseconds (0: QueryTimeout)\n"
      "  --repeat N                      query: ask N times one after the other\n"
      "  --threads N                     query: ask from N threads at once\n"
      "  --body-out FILE                 compose: write the request body to FILE\n",
      stderr);
}

bool ParseOptions(int argc, char** argv, Options* out) {
  if (argc < 2) {
    PrintUsage();
    return false;
  }
  out->command = argv[1];
  for (int i = 2; i < argc; ++i) {
    std::string opt = argv[i];
    auto value = [&](const char** v) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "vantor: %s needs a value\n", opt.c_str());
        return false;
      }
      *v = argv[++i];
      return true;
    };
    const char* v = nullptr;
    bool ok = true;
    if (opt == "--engine") {
      ok = value(&v) && ParseEngine(v, &out->engine);
    } else if (opt == "--key-version") {
      ok = value(&v) && ParseUnsigned(v, &out->key_version);
    } else if (opt.rfind("--number", 0) == 0 && opt.size() == 9 && opt[8] >= '1' && opt[8] <= '4') {
      ok = value(&v) && ParseUnsigned(v, &out->numbers[opt[8] - '1']);
    } else if (opt.rfind("--digest", 0) == 0 && opt.size() == 9 && opt[8] >= '1' && opt[8] <= '4') {
      ok = value(&v);
      if (ok) out->digests[opt[8] - '1'] = v;
    } else if (opt == "--engine-name") {
      ok = value(&v);
      if (ok) out->engine_name = v;
    } else if (opt == "--input") {
      ok = value(&v);
      if (ok) out->input_file = v;
    } else if (opt == "--data") {
      ok = value(&v);
      if (ok) out->data = v;
    } else if (opt == "--body-out") {
      ok = value(&v);
      if (ok) out->body_out = v;
    } else if (opt == "--set") {
      ok = value(&v);
      const char* eq = ok ? std::strchr(v, '=') : nullptr;
      if (!eq) {
        std::fprintf(stderr, "vantor: --set takes NAME=VALUE\n");
        return false;
      }
      out->settings.emplace_back(std::string(v, eq), std::string(eq + 1));
    } else if (opt == "--timeout") {
      ok = value(&v) && ParseUnsigned(v, &out->timeout_ms);
    } else if (opt == "--repeat" || opt == "--threads") {
      uint32_t n = 0;
      ok = value(&v) && ParseUnsigned(v, &n) && n >= 1 && n <= 10000;
      (opt == "--repeat" ? out->repeat : out->threads) = static_cast<int>(n);
    } else if (opt == "--help" || opt == "-h") {
      PrintUsage();
      return false;
    } else {
      std::fprintf(stderr, "vantor: unknown option %s\n", opt.c_str());
      return false;
    }
    if (!ok) {
      std::fprintf(stderr, "vantor: bad value for %s\n", opt.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace vantor_tool
