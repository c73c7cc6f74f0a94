// VtConfigure::LoadFromIniFile: overlaying the table from one INI section.
#include <cwchar>
#include <new>
#include <string>

#include "common/text_match.h"
#include "common/url_text.h"
#include "config/ini_text.h"
#include "config/vt_configure.h"
#include "config/wire_text.h"
#include "fs/native_path.h"
#include "platform/config_file_read.h"
#include "vantorlib.h"

namespace corvane::vantor {
namespace {

// A refused value is logged with the file, the section and the key; the
// proxy password (and a text that would break the log line) is never
// written to the log.
std::wstring LoggedValue(const IniValue& v) {
  const bool hidden = EqualsAsciiNoCase(v.name, L"ProxyPassword") || HasControlCharacter(v.value);
  return hidden ? L"(hidden)" : MaskUserInfo(v.value);
}

}  // namespace

int32_t VtConfigure::LoadFromIniFile(const std::wstring& path, const std::wstring& section,
                                     bool as_const) {
  IniSectionText ini;
  try {
    std::string bytes;
    const ConfigFileResult read = ReadConfigFile(WideToUtf8(path), &bytes);
    if (read.verdict != ConfigFileVerdict::kOk) {
      VT_LOG(logger_, VT_WARN, "Load configure from {0} failed, cannot open file!", path);
      if (read.verdict != ConfigFileVerdict::kMissing) {
        VT_LOG(logger_, VT_WARN, "Ignored {0}: it {1}", path, DescribeConfigFileResult(read));
      }
      return VTDL_FILE_ERROR;
    }
    const int rc = ReadIniSection(std::move(bytes), section, &ini);
    if (rc < 0) {
      VT_LOG(logger_, VT_ERROR, "Load configure from {0} failed, errno={1}", path, rc);
      return VTDL_FAIL;
    }
  } catch (const std::bad_alloc&) {
    VT_LOG(logger_, VT_ERROR, "Load configure from {0} failed, out of memory!", path);
    return VTDL_OUT_OF_MEM;
  }
  for (const size_t line : ini.nul_lines) {
    VT_LOG(logger_, VT_WARN, "Load configure from {0}: line {1} holds a NUL byte, skipped", path,
           line);
  }

  if (!ini.has_section) {
    VT_LOG(logger_, VT_WARN, "Load configure from {0}, but no section={1} found!", path, section);
    return VTDL_FAIL;
  }
  for (const IniValue& v : ini.values) {
    if (v.value.empty()) continue;
    // An unknown key is logged by Set alone; a refused or out-of-range value
    // also names where it came from.
    const int32_t status = Set(v.name, v.value, as_const);
    if (status == VTDL_OUT_OF_BOUNDARY) {
      VT_LOG(logger_, VT_WARN, "{0} [{1}] {2}={3}: out of range, the default applies", path,
             section, v.name, LoggedValue(v));
    } else if (status == VTDL_INVALID_PARAM) {
      VT_LOG(logger_, VT_WARN, "{0} [{1}] {2}={3}: not a valid value, ignored", path, section,
             v.name, LoggedValue(v));
    }
  }
  VT_LOG(logger_, VT_DEBUG, "Load configure from {0} ok.", path);
  return VTDL_OK;
}

}  // namespace corvane::vantor
