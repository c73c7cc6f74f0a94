#include "platform/code_page.h"

#include <iconv.h>
#include <langinfo.h>

#include <cstring>
#include <mutex>

namespace corvane::vantor {
namespace {

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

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

std::string WideToUtf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t wc : text) {
    char32_t c = static_cast<char32_t>(wc);
    AppendUtf8(out, IsValidScalar(c) ? c : U'\uFFFD');
  }
  return out;
}

std::wstring Utf8ToWide(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    char32_t c;
    size_t len;
    if (b < 0x80) {
      c = b;
      len = 1;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F;
      len = 2;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F;
      len = 3;
    } else if ((b & 0xF8) == 0xF0) {
      c = b & 0x07;
      len = 4;
    } else {
      out.push_back(L'\uFFFD');
      ++i;
      continue;
    }
    if (i + len > n) {
      out.push_back(L'\uFFFD');
      break;
    }
    bool ok = true;
    for (size_t k = 1; k < len; ++k) {
      unsigned char cb = static_cast<unsigned char>(text[i + k]);
      if ((cb & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      c = (c << 6) | (cb & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (!ok || c < kMin[len] || !IsValidScalar(c)) {
      out.push_back(L'\uFFFD');
      ++i;
      continue;
    }
    out.push_back(static_cast<wchar_t>(c));
    i += len;
  }
  return out;
}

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
