// Feeds arbitrary bytes to the INI section reader the service INI loader uses:
// whatever the bytes, it returns, every name and value it gives is free of
// line breaks and NUL, and the dropped lines are real, increasing line numbers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/ini_text.h"

using namespace corvane::vantor;

namespace {

bool Clean(const std::wstring& text) {
  return text.find_first_of(std::wstring(L"\r\n\0", 3)) == std::wstring::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  IniSectionText out;
  if (ReadIniSection(bytes, L"VTDL_FILE", &out) != 0) return 0;
  if (!out.has_section && !out.values.empty()) __builtin_trap();
  if (out.values.size() > size / 2 + 1) __builtin_trap();  // a key needs a line of its own
  for (const IniValue& v : out.values) {
    if (v.name.empty() || !Clean(v.name) || !Clean(v.value)) __builtin_trap();
  }
  size_t previous = 0;
  for (const size_t line : out.nul_lines) {
    if (line <= previous || line > size) __builtin_trap();
    previous = line;
  }
  return 0;
}
