// Command-line options shared by the vantor commands, and the exit codes.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vantorlib.h"

namespace vantor_tool {

// The tool's exit codes.
enum ExitCode : int {
  kExitOk = 0,           // the answer was OK (cache verify: the file is sound)
  kExitFailure = 1,      // the library returned a failure status (or the file is not sound)
  kExitUsage = 2,        // bad usage
  kExitUnavailable = 3,  // the library could not be loaded, or a file could not be read
};

struct Options {
  std::string command;
  int32_t engine = VTDL_FILE;
  uint32_t key_version = 0;  // 0: the engine's newest layout
  uint32_t numbers[4] = {0, 0, 0, 0};
  std::string digests[4];  // hexadecimal, 40 digits each, or empty
  std::string engine_name;
  std::string input_file;  // "-" for standard input
  std::string data;        // inline request input
  std::string body_out;    // compose: where to write the body
  std::vector<std::pair<std::string, std::string>> settings;
  bool reset_counters = false;  // go ahead although the handle resets the hosts' counters
  uint32_t timeout_ms = 0;
  uint32_t repeat = 1;
  uint32_t threads = 1;
  bool json = false;
  // counters
  double interval_seconds = 0;  // 0: one reading
  uint32_t count = 0;           // samples with an interval; 0: until stopped
  std::string format = "text";  // text or prometheus
  std::string output_file;      // prometheus: the file to replace; empty: standard output
  // cache
  std::string cache_action;  // stats, verify or dump
  std::string cache_file;
  bool strict = false;  // cache: what the library reads past is a fault too
};

// The name of a status code ("VTDL_OK"), or its number.
std::string StatusName(int32_t status);

// The engine label of an engine type: "file", "behavior" or the number.
std::string EngineLabel(int32_t engine);

}  // namespace vantor_tool
