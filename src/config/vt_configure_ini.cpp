// VtConfigure::LoadFromIniFile: overlaying the table from one INI section.
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <new>
#include <string>

// The reader's own conversions are not used (see WideStoreConverter).
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

#include "config/vt_configure.h"
#include "fs/native_path.h"
#include "platform/code_page.h"
#include "vantorlib.h"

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

enum class ReadResult { kOk, kCannotOpen };

// Reads the whole file. A folder opens but cannot be read, which is reported
// like a file that cannot be opened.
ReadResult ReadWholeFile(const std::wstring& path, std::string* bytes) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(
      std::fopen(FileSystem::NativePath(path).c_str(), "rb"), &std::fclose);
  if (!file) return ReadResult::kCannotOpen;
  char buf[16384];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof(buf), file.get())) > 0) bytes->append(buf, n);
  return std::ferror(file.get()) ? ReadResult::kCannotOpen : ReadResult::kOk;
}

}  // namespace

uint32_t VtConfigure::LoadFromIniFile(const std::wstring& path, const std::wstring& section,
                                      bool as_const) {
  IniReader ini(false, false, false);
  try {
    std::string bytes;
    if (ReadWholeFile(path, &bytes) != ReadResult::kOk) {
      VT_LOG(logger_, VT_WARN, "Load configure from {0} failed, cannot open file!", path);
      return VTDL_FILE_ERROR;
    }
    const std::wstring text = AnsiToWide(bytes);
    const SI_Error rc =
        ini.LoadData(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
    if (rc == SI_NOMEM) throw std::bad_alloc();
    if (rc < 0) {
      VT_LOG(logger_, VT_ERROR, "Load configure from {0} failed, errno={1}", path,
             static_cast<int>(rc));
      return VTDL_FAIL;
    }
  } catch (const std::bad_alloc&) {
    VT_LOG(logger_, VT_ERROR, "Load configure from {0} failed, out of memory!", path);
    return VTDL_OUT_OF_MEM;
  }

  if (!ini.SectionExists(section.c_str())) {
    VT_LOG(logger_, VT_WARN, "Load configure from {0}, but no section={1} found!", path, section);
    return VTDL_FAIL;
  }
  IniReader::TNamesDepend keys;
  ini.GetAllKeys(section.c_str(), keys);
  for (const IniReader::Entry& key : keys) {
    const wchar_t* value = ini.GetValue(section.c_str(), key.pItem, nullptr);
    if (value == nullptr || *value == L'\0') continue;
    Set(key.pItem, value, as_const);  // a refused key is logged by Set
  }
  VT_LOG(logger_, VT_DEBUG, "Load configure from {0} ok.", path);
  return VTDL_OK;
}

}  // namespace corvane::vantor
