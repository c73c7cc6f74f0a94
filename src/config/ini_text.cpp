#include "config/ini_text.h"

#include <cstring>
#include <list>
#include <new>

// The reader's own conversions are not used (see WideStoreConverter).
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

#include "platform/code_page.h"
#include "platform/config_file_read.h"

namespace corvane::vantor {
namespace {

// The file is decoded with the ANSI code page before the INI reader sees it,
// so the reader's "store" is already wide text: this converter only copies.
// Handing the reader wide bytes also keeps it from treating a UTF-8
// byte-order mark specially; the mark decodes like any other bytes.
class WideStoreConverter {
 public:
  explicit WideStoreConverter(bool /*store_is_utf8*/) {}

  size_t SizeFromStore(const char* /*data*/, size_t size) { return size / sizeof(wchar_t); }

  bool ConvertFromStore(const char* data, size_t size, wchar_t* out, size_t out_chars) {
    const size_t chars = size / sizeof(wchar_t);
    if (chars > out_chars) return false;
    std::memcpy(out, data, chars * sizeof(wchar_t));
    return true;
  }
};

using IniReader = CSimpleIniTempl<wchar_t, SI_NoCase<wchar_t>, WideStoreConverter>;

}  // namespace

int ReadIniSection(std::string bytes, const std::wstring& section, IniSectionText* out) {
  *out = IniSectionText();
  // The reader stops at the first NUL: without this, one NUL byte would
  // silently drop every key after it.
  out->nul_lines = EmptyLinesHoldingNul(&bytes);
  const std::wstring text = AnsiToWide(bytes);
  IniReader ini(false, false, false);
  const SI_Error rc =
      ini.LoadData(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
  if (rc == SI_NOMEM) throw std::bad_alloc();
  if (rc < 0) return static_cast<int>(rc);

  out->has_section = ini.SectionExists(section.c_str());
  if (!out->has_section) return 0;
  IniReader::TNamesDepend keys;
  ini.GetAllKeys(section.c_str(), keys);
  for (const IniReader::Entry& key : keys) {
    const wchar_t* value = ini.GetValue(section.c_str(), key.pItem, nullptr);
    out->values.push_back({key.pItem, value ? value : L""});
  }
  return 0;
}

}  // namespace corvane::vantor
