#include "platform/code_page.h"

#include <iconv.h>
#include <langinfo.h>

#include <cstring>
#include <mutex>

namespace corvane::vantor {
namespace {

bool IsValidScalar(char32_t c) { return c < 0x110000 && !(c >= 0xD800 && c <= 0xDFFF); }

// The locale's codeset, with the C/POSIX locale read as UTF-8.
std::string CurrentCodeset() {
  const char* cs = nl_langinfo(CODESET);
  if (!cs || !*cs || std::strcmp(cs, "ANSI_X3.4-1968") == 0 || std::strcmp(cs, "ASCII") == 0 ||
      std::strcmp(cs, "US-ASCII") == 0) {
    return "UTF-8";
  }
  return cs;
}

bool IsUtf8(const std::string& cs) {
  return strcasecmp(cs.c_str(), "UTF-8") == 0 || strcasecmp(cs.c_str(), "UTF8") == 0;
}

// Converts one wide character with iconv; false when the codeset lacks it.
bool IconvOne(iconv_t cd, wchar_t wc, std::string& out) {
  char in_buf[sizeof(wchar_t)];
  std::memcpy(in_buf, &wc, sizeof(wc));
  char out_buf[16];
  char* in_p = in_buf;
  char* out_p = out_buf;
  size_t in_left = sizeof(in_buf);
  size_t out_left = sizeof(out_buf);
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &in_p, &in_left, &out_p, &out_left) == static_cast<size_t>(-1)) return false;
  out.append(out_buf, out_p);
  return true;
}

}  // namespace

std::string WideToAnsi(std::wstring_view text) {
  const std::string cs = CurrentCodeset();
  if (IsUtf8(cs)) return WideToUtf8(text);
  std::string out;
  iconv_t cd = iconv_open(cs.c_str(), "WCHAR_T");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    for (wchar_t wc : text) out.push_back(wc < 0x80 ? static_cast<char>(wc) : '?');
    return out;
  }
  for (wchar_t wc : text) {
    if (!IconvOne(cd, wc, out)) out.push_back('?');
  }
  iconv_close(cd);
  return out;
}

std::wstring AnsiToWide(std::string_view text) {
  const std::string cs = CurrentCodeset();
  if (IsUtf8(cs)) return Utf8ToWide(text);
  std::wstring out;
  iconv_t cd = iconv_open("WCHAR_T", cs.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    for (char ch : text) out.push_back(static_cast<unsigned char>(ch) < 0x80 ? ch : L'?');
    return out;
  }
  std::string in(text);
  char* in_p = in.data();
  size_t in_left = in.size();
  while (in_left > 0) {
    wchar_t wc;
    char* out_p = reinterpret_cast<char*>(&wc);
    size_t out_left = sizeof(wc);
    if (iconv(cd, &in_p, &in_left, &out_p, &out_left) == static_cast<size_t>(-1) &&
        out_left == sizeof(wc)) {
      out.push_back(L'?');
      ++in_p;
      --in_left;
      continue;
    }
    if (out_left == 0) out.push_back(wc);
  }
  iconv_close(cd);
  return out;
}

bool IsAnsiRepresentable(std::wstring_view text) {
  const std::string cs = CurrentCodeset();
  if (IsUtf8(cs)) {
    for (wchar_t wc : text) {
      if (!IsValidScalar(static_cast<char32_t>(wc))) return false;
    }
    return true;
  }
  iconv_t cd = iconv_open(cs.c_str(), "WCHAR_T");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    for (wchar_t wc : text) {
      if (wc >= 0x80) return false;
    }
    return true;
  }
  std::string scratch;
  bool ok = true;
  for (wchar_t wc : text) {
    if (!IconvOne(cd, wc, scratch)) {
      ok = false;
      break;
    }
  }
  iconv_close(cd);
  return ok;
}

}  // namespace corvane::vantor
