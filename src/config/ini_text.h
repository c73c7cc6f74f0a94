// Reading one section of an INI text: the bytes are decoded with the ANSI
// code page, lines holding a NUL byte are dropped (the rest of the file still
// counts), and the section's keys come back with their values.
#pragma once

#include <string>
#include <vector>

namespace corvane::vantor {

struct IniValue {
  std::wstring name;
  std::wstring value;  // may be empty
};

struct IniSectionText {
  std::vector<size_t> nul_lines;  // numbers (from 1) of the lines dropped for a NUL byte
  bool has_section = false;
  std::vector<IniValue> values;  // each distinct key once, with its last value
};

// Reads `section` (names compared without regard to case) from `bytes`.
// Returns 0, or the INI reader's negative error code when the text cannot be
// read. Throws std::bad_alloc when memory runs out.
int ReadIniSection(std::string bytes, const std::wstring& section, IniSectionText* out);

}  // namespace corvane::vantor
