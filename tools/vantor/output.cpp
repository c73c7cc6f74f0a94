#include "output.h"

#include <chrono>
#include <cstdio>

namespace vantor_tool {

bool IsPrintableText(const uint8_t* data, size_t size) {
  size_t i = 0;
  while (i < size) {
    const uint8_t c = data[i];
    if (c < 0x80) {
      if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) return false;
      ++i;
      continue;
    }
    // A UTF-8 sequence: its length from the lead byte, then continuation bytes.
    const size_t extra = c >= 0xC2 && c <= 0xDF   ? 1
                         : c >= 0xE0 && c <= 0xEF ? 2
                         : c >= 0xF0 && c <= 0xF4 ? 3
                                                  : 0;
    // Zero covers stray continuation bytes and leads that no valid sequence has, such as 0xC0 or
    // 0xF5. The size test rejects a sequence cut off by the end and keeps data[i + k] in bounds.
    if (extra == 0 || i + extra >= size) return false;
    // The mask keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07 for one, two or three
    // continuation bytes. E2 82 AC gives 0x2, then 0x82, then 0x20AC.
    uint32_t code = c & (0x3F >> extra);
    for (size_t k = 1; k <= extra; ++k) {
      if ((data[i + k] & 0xC0) != 0x80) return false;
      code = code << 6 | (data[i + k] & 0x3F);
    }
    // The smallest code point that needs this length. It rejects overlong forms: E0 80 80 decodes
    // to 0, below 0x800.
    const uint32_t min = extra == 1 ? 0x80 : extra == 2 ? 0x800 : 0x10000;
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

std::string Base64(const uint8_t* data, size_t size) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  for (size_t i = 0; i < size; i += 3) {
    // Packs up to three bytes into 24 bits, with zeros for absent ones. The single byte 0x4D gives
    // 0x4D0000, hence the indexes 19 and 16 and the output "TQ==".
    const uint32_t n = static_cast<uint32_t>(data[i]) << 16 |
                       (i + 1 < size ? static_cast<uint32_t>(data[i + 1]) << 8 : 0) |
                       (i + 2 < size ? data[i + 2] : 0);
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += i + 1 < size ? kAlphabet[n >> 6 & 63] : '=';
    out += i + 2 < size ? kAlphabet[n & 63] : '=';
  }
  return out;
}

std::string Hex(const uint8_t* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out(2 * size, '0');
  for (size_t i = 0; i < size; ++i) {
    out[2 * i] = kDigits[data[i] >> 4];
    out[2 * i + 1] = kDigits[data[i] & 15];
  }
  return out;
}

void PutBytes(nlohmann::json& object, const std::string& name, const uint8_t* data, size_t size) {
  // Tested once, so the value and its encoding label agree. Empty input counts as text.
  const bool text = IsPrintableText(data, size);
  object[name] = text ? std::string(reinterpret_cast<const char*>(data), size) : Base64(data, size);
  object[name + "_size"] = size;
  object[name + "_encoding"] = text ? "text" : "base64";
}

void PrintJson(const nlohmann::json& object) {
  // Text from the library or the locale that is not UTF-8 is shown with
  // U+FFFD rather than ending the tool.
  const std::string line = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string UtcTime(uint64_t seconds) {
  if (seconds > 253402300799ull) return std::to_string(seconds);  // past 9999-12-31T23:59:59Z
  // The proleptic Gregorian calendar of std::chrono, the same on every
  // platform (no gmtime_r on Windows, no time_t range to mind).
  using namespace std::chrono;
  const sys_days day{days{static_cast<int64_t>(seconds / 86400)}};
  const year_month_day date{day};
  const uint64_t in_day = seconds % 86400;
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02u:%02u:%02uZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<unsigned>(in_day / 3600), static_cast<unsigned>(in_day / 60 % 60),
                static_cast<unsigned>(in_day % 60));
  return text;
}

}  // namespace vantor_tool
