/*
 * Loads the logger settings from an INI file. ReadLogSettings reads the bytes through the checked
 * reader, lets SimpleIni parse them, then passes the switches and numbers as text to ParseLogBool
 * and ParseLogInt, which return the given fallback for a value they can't use. The result is built
 * aside and moved to the caller once all values are read.
 */
#include "logging/log_settings.h"

#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

#include <charconv>

#include "platform/config_file_read.h"

namespace corvane::vantor {
namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

}  // namespace

bool ParseLogBool(std::string_view value, bool fallback) {
  if (value.empty()) return fallback;
  // The first letter alone decides, so "none" is false and "10" is true; "on" and "off" share
  // theirs and need the full comparison below.
  switch (value.front()) {
    case 't':
    case 'T':
    case 'y':
    case 'Y':
    case '1':
      return true;
    case 'f':
    case 'F':
    case 'n':
    case 'N':
    case '0':
      return false;
    default:
      break;
  }
  if (EqualsNoCase(value, "on")) return true;
  if (EqualsNoCase(value, "off")) return false;
  return fallback;
}

int32_t ParseLogInt(std::string_view value, int32_t fallback) {
  if (value.empty() || value.size() >= 64) return fallback;
  bool negative = false;
  if (value.front() == '-' || value.front() == '+') {
    negative = value.front() == '-';
    value.remove_prefix(1);
  }
  int base = 10;
  // Requiring more than two characters leaves a bare "0x" in base 10, where parsing stops at the x
  // and gives the fallback. "-0x10" becomes -16.
  if (value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) {
    base = 16;
    value.remove_prefix(2);
  }
  // from_chars itself accepts a minus sign, so without this test "--5" would pass as a number.
  if (value.empty() || value.front() == '-' || value.front() == '+') return fallback;
  // 64 bits hold the magnitude of INT32_MIN, which 32 signed bits can't.
  int64_t magnitude = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), magnitude, base);
  if (ec != std::errc() || end != value.data() + value.size()) return fallback;
  const int64_t signed_value = negative ? -magnitude : magnitude;
  if (signed_value < INT32_MIN || signed_value > INT32_MAX) return fallback;
  return static_cast<int32_t>(signed_value);
}

bool ReadLogSettings(const std::string& path, LogSettings& out) {
  // Opened without following a link or blocking, and checked on the
  // descriptor like every file found by search (see config_file_read.h).
  std::string bytes;
  if (ReadConfigFile(path, &bytes).verdict != ConfigFileVerdict::kOk) return false;
  EmptyLinesHoldingNul(&bytes);
  CSimpleIniA ini(/*a_bIsUtf8=*/false, /*a_bMultiKey=*/false, /*a_bMultiLine=*/false);
  if (ini.LoadData(bytes.data(), bytes.size()) < 0) return false;

  // A missing key becomes an empty view and so takes the fallback. The views point into ini, hence
  // the copy made for folder.
  auto text = [&](const char* key) -> std::string_view {
    const char* v = ini.GetValue(kLogIniSection, key, nullptr);
    return v ? std::string_view(v) : std::string_view();
  };
  LogSettings s;
  s.enable = ParseLogBool(text("LogEnable"), false);
  s.std_output = ParseLogBool(text("LogEnableStdOutput"), false);
  s.sys_output = ParseLogBool(text("LogEnableSysOutput"), false);
  s.level = ParseLogInt(text("LogLevel"), 0);
  s.file_size_mib = ParseLogInt(text("LogFileSize"), 20);
  s.rotate_num = ParseLogInt(text("LogFileRotateNum"), 5);
  s.buf = ParseLogInt(text("LogBuf"), 32);
  s.folder = std::string(text("LogFolderPath"));
  out = std::move(s);
  return true;
}

}  // namespace corvane::vantor
