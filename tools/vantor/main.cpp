// vantor: a command-line host for vantorlib, built on its public interface
// only. It creates a handle, applies --set options by INI name, and runs one
// command against it.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"
#include "options.h"
#include "settings.h"
#include "vantorlib.h"

namespace vantor_tool {

// Text in the tool's locale (set from the environment in main).
std::wstring Widen(const std::string& s) {
  std::wstring out(s.size() + 1, L'\0');
  size_t n = std::mbstowcs(out.data(), s.c_str(), out.size());
  if (n == static_cast<size_t>(-1)) return std::wstring(s.begin(), s.end());
  out.resize(n);
  return out;
}

std::string Narrow(const wchar_t* w) {
  size_t n = std::wcstombs(nullptr, w, 0);
  if (n == static_cast<size_t>(-1)) return "?";
  std::string out(n + 1, '\0');
  std::wcstombs(out.data(), w, out.size());
  out.resize(n);
  return out;
}

bool ApplySettings(uint64_t handle, const Options& o) {
  for (const auto& [name, value] : o.settings) {
    const SettingName* s = FindSetting(name);
    if (!s) {
      std::fprintf(stderr, "vantor: unknown setting %s\n", name.c_str());
      return false;
    }
    int32_t rc;
    if (s->is_string) {
      const std::wstring w = Widen(value);
      rc = vtSetConfigString(handle, s->key, w.c_str());
    } else {
      char* end = nullptr;
      long v = std::strtol(value.c_str(), &end, 0);
      if (!end || *end || value.empty()) {
        std::fprintf(stderr, "vantor: %s needs a number\n", name.c_str());
        return false;
      }
      rc = vtSetConfigInteger(handle, s->key, static_cast<int32_t>(v));
    }
    if (rc != VTDL_OK) {
      std::fprintf(stderr, "vantor: setting %s failed: %s\n", name.c_str(), StatusName(rc).c_str());
      return false;
    }
  }
  return true;
}

bool ReadInput(const Options& o, std::vector<uint8_t>* out) {
  if (!o.data.empty()) {
    out->assign(o.data.begin(), o.data.end());
  } else if (o.input_file == "-") {
    out->assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else if (!o.input_file.empty()) {
    std::ifstream in(o.input_file, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "vantor: cannot read %s\n", o.input_file.c_str());
      return false;
    }
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } else {
    static const char kDefault[] = "vantor";
    out->assign(kDefault, kDefault + sizeof(kDefault) - 1);
  }
  if (out->empty()) {
    std::fprintf(stderr, "vantor: the request input is empty\n");
    return false;
  }
  return true;
}

void PrintBody(const uint8_t* body, int32_t size) {
  bool text = true;
  for (int32_t i = 0; i < size; ++i) {
    uint8_t c = body[i];
    if (c < 0x20 && c != '\n' && c != '\r' && c != '\t') {
      text = false;
      break;
    }
  }
  std::printf("body (%d bytes%s): ", size, text ? "" : ", hexadecimal");
  if (text) {
    std::fwrite(body, 1, static_cast<size_t>(size), stdout);
  } else {
    for (int32_t i = 0; i < size; ++i) std::printf("%02x", body[i]);
  }
  std::printf("\n");
}

// Creates the handle, applies the settings and, unless told otherwise, starts it.
bool OpenHandle(const Options& o, uint32_t operation, bool start, uint64_t* handle) {
  int32_t rc = vtCreateHandle(o.engine, operation, handle);
  if (rc != VTDL_OK) {
    std::fprintf(stderr, "vantor: vtCreateHandle failed: %s\n", StatusName(rc).c_str());
    return false;
  }
  if (!ApplySettings(*handle, o)) {
    vtDeleteHandle(*handle);
    return false;
  }
  if (start) {
    rc = vtStartService(*handle);
    if (rc != VTDL_OK) {
      std::fprintf(stderr, "vantor: vtStartService failed: %s\n", StatusName(rc).c_str());
      vtDeleteHandle(*handle);
      return false;
    }
  }
  return true;
}

}  // namespace vantor_tool

int main(int argc, char** argv) {
  using namespace vantor_tool;
  std::setlocale(LC_ALL, "");
  Options o;
  if (!ParseOptions(argc, argv, &o)) return 2;
  if (o.command == "version") return CommandVersion();
  if (o.command == "config") return CommandConfig(o);
  if (o.command == "query") return CommandQuery(o);
  if (o.command == "probe") return CommandProbe(o);
  if (o.command == "compose") return CommandCompose(o);
  if (o.command == "counters") return CommandCounters(o);
  std::fprintf(stderr, "vantor: unknown command %s\n", o.command.c_str());
  PrintUsage();
  return 2;
}
