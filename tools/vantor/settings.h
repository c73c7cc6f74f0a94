// The INI names of the library's settings, for --set NAME=VALUE.
#pragma once

#include <cstdint>
#include <string>

namespace vantor_tool {

struct SettingName {
  const char* name;
  uint32_t key;
  bool is_string;
};

// Looks a setting up by its INI name, ignoring case. Null when unknown.
const SettingName* FindSetting(const std::string& name);

// Every setting, in key order, ending with a null name.
const SettingName* AllSettings();

}  // namespace vantor_tool
