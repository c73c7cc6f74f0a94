// vantor: a command-line host for vantorlib, built on its public interface
// (found at run time in libvantorlib.so.1). It creates a handle, applies --set
// options by INI name, and runs one command against it. The cache commands
// read a cache file with the library's own cache-file layer.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "counter_guard.h"
#include "library_api.h"
#include "settings.h"

namespace vantor_tool {

// Text in the tool's locale (set from the environment in main).
std::wstring Widen(const std::string& s) {
  // A multibyte string never has more characters than bytes, so this size plus a terminator is
  // enough. A two-byte UTF-8 letter gets room for 3 and converts to 1, and the resize drops the
  // rest.
  std::wstring out(s.size() + 1, L'\0');
  size_t n = std::mbstowcs(out.data(), s.c_str(), out.size());
  // Bytes that are not valid in the locale are widened one by one, so the caller still gets a
  // string.
  if (n == static_cast<size_t>(-1)) return std::wstring(s.begin(), s.end());
  out.resize(n);
  return out;
}

std::string Narrow(const wchar_t* w) {
  // The first call only measures, without the terminator; the second needs room for it, hence n +
  // 1.
  size_t n = std::wcstombs(nullptr, w, 0);
  if (n == static_cast<size_t>(-1)) return "?";
  std::string out(n + 1, '\0');
  std::wcstombs(out.data(), w, out.size());
  out.resize(n);
  return out;
}

int RequireLibrary() {
  std::string error;
  if (LoadLibraryApi(&error)) return kExitOk;
  std::fprintf(stderr, "vantor: cannot load %s: %s\n", LibraryFileName(), error.c_str());
  return kExitUnavailable;
}

namespace {

// Settings are applied in command-line order and the first failure stops the loop. Earlier ones
// stay applied, which is why OpenHandle deletes the handle on a failure.
int ApplySettings(uint64_t handle, const Options& o) {
  for (const auto& [name, value] : o.settings) {
    const SettingName* s = FindSetting(name);
    if (!s) {
      std::fprintf(stderr, "vantor: unknown setting %s\n", name.c_str());
      return kExitUsage;
    }
    int32_t rc;
    if (s->is_string) {
      const std::wstring w = Widen(value);
      rc = Api().vtSetConfigString(handle, s->key, w.c_str());
    } else {
      char* end = nullptr;
      long v = std::strtol(value.c_str(), &end, 0);
      // Base 0 reads 0x10 as 16 and 010 as 8. In "8x" the end pointer stops at the x and the value
      // is refused; an empty value would otherwise pass as 0, so it is tested by itself.
      if (!end || *end || value.empty()) {
        std::fprintf(stderr, "vantor: %s needs a number\n", name.c_str());
        return kExitUsage;
      }
      rc = Api().vtSetConfigInteger(handle, s->key, static_cast<int32_t>(v));
    }
    if (rc != VTDL_OK) {
      std::fprintf(stderr, "vantor: setting %s failed: %s\n", name.c_str(), StatusName(rc).c_str());
      return kExitFailure;
    }
  }
  return kExitOk;
}

}  // namespace

// Inline data comes first, then the file or standard input, then a default text. An empty --data
// counts as not given.
int ReadInput(const Options& o, std::vector<uint8_t>* out) {
  if (!o.data.empty()) {
    out->assign(o.data.begin(), o.data.end());
  } else if (o.input_file == "-") {
    out->assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else if (!o.input_file.empty()) {
    std::ifstream in(o.input_file, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "vantor: cannot read %s\n", o.input_file.c_str());
      return kExitUnavailable;
    }
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } else {
    static const char kDefault[] = "vantor";
    // The -1 leaves out the terminating zero, so the default is six bytes long.
    out->assign(kDefault, kDefault + sizeof(kDefault) - 1);
  }
  if (out->empty()) {
    std::fprintf(stderr, "vantor: the request input is empty\n");
    return kExitUsage;
  }
  return kExitOk;
}

// One control byte other than tab, newline or carriage return turns the whole body to hexadecimal:
// 'A' followed by a zero byte prints as 4100. Bytes from 0x80 up count as text, so UTF-8 is
// printed as it is.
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

int OpenHandle(const Options& o, uint32_t operation, bool start, uint64_t* handle) {
  if (int rc = RequireLibrary(); rc != kExitOk) return rc;
  // The tool needs no counters, and a new handle with them on would zero the
  // figures of every host of the engine type on this machine.
  if (!o.reset_counters) {
    const CounterReset reset =
        PredictCounterReset(o.engine, reinterpret_cast<const void*>(Api().vtCreateHandle));
    if (reset.would_reset) {
      std::fprintf(stderr,
                   "vantor: %s turns EnablePerfCounter on for the %s engine, so a handle of this "
                   "tool would reset the counters of every host of that engine type on this "
                   "machine (%s, owner %s); nothing was done. Add --reset-counters to go ahead "
                   "anyway.\n",
                   reset.settings_file.c_str(), EngineLabel(o.engine).c_str(), reset.block.c_str(),
                   reset.owner.c_str());
      return kExitUsage;
    }
  }
  int32_t rc = Api().vtCreateHandle(o.engine, operation, handle);
  if (rc != VTDL_OK) {
    std::fprintf(stderr, "vantor: vtCreateHandle failed: %s\n", StatusName(rc).c_str());
    return kExitFailure;
  }
  if (int code = ApplySettings(*handle, o); code != kExitOk) {
    Api().vtDeleteHandle(*handle);
    return code;
  }
  if (start) {
    rc = Api().vtStartService(*handle);
    if (rc != VTDL_OK) {
      std::fprintf(stderr, "vantor: vtStartService failed: %s\n", StatusName(rc).c_str());
      Api().vtDeleteHandle(*handle);
      return kExitFailure;
    }
  }
  return kExitOk;
}

}  // namespace vantor_tool

int main(int argc, char** argv) {
  using namespace vantor_tool;
  // A C program starts in the "C" locale, so Widen and Narrow depend on this call coming before
  // them.
  std::setlocale(LC_ALL, "");
  Options o;
  // A negative result means go on and run the command; 0 or more is the exit code of a run that is
  // already finished.
  if (int code = ParseCommandLine(argc, argv, &o); code >= 0) return code;
  if (o.command == "--version") return CommandToolVersion();
  if (o.command == "version") return CommandVersion(o);
  if (o.command == "config") return CommandConfig(o);
  if (o.command == "query") return CommandQuery(o);
  if (o.command == "probe") return CommandProbe(o);
  if (o.command == "compose") return CommandCompose(o);
  if (o.command == "counters") return CommandCounters(o);
  if (o.command == "cache") return CommandCache(o);
  std::fprintf(stderr, "vantor: unknown command %s\n", o.command.c_str());
  return kExitUsage;
}
