// Whether a handle the tool creates would reset the counters of the hosts
// that run on this machine. The library opens an engine type's counter block,
// and resets it, when a handle is created with EnablePerfCounter 1; only the
// settings file can give a new handle that value (a --set comes after the
// creation), so the tool looks for that file as the library will. The reset
// touches hosts only when the block exists and the library would use it (it
// is this user's or root's; another user's block the library leaves alone).
#pragma once

#include <cstdint>
#include <string>

namespace vantor_tool {

struct CounterReset {
  bool would_reset = false;
  std::string settings_file;  // the vantorlib.ini that turns the counters on
  std::string block;          // the block that would be reset
  std::string owner;          // its owner
};

// The answer for a handle of `engine` created by the library loaded at
// `library_address` (an address inside it: the module folder is searched
// first, then the tool's folder, then the current folder).
CounterReset PredictCounterReset(int32_t engine, const void* library_address);

}  // namespace vantor_tool
