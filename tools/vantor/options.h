// Command-line options shared by the vantor commands.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vantorlib.h"

namespace vantor_tool {

struct Options {
  std::string command;
  int32_t engine = VTDL_FILE;
  uint32_t key_version = 0;  // 0: the engine's newest layout
  uint32_t numbers[4] = {0, 0, 0, 0};
  std::string digests[4];    // hexadecimal, 40 digits each, or empty
  std::string engine_name;
  std::string input_file;    // "-" for standard input
  std::string data;          // inline request input
  std::string body_out;      // compose: where to write the body
  std::vector<std::pair<std::string, std::string>> settings;
  uint32_t timeout_ms = 0;
  int repeat = 1;
  int threads = 1;
};

// Parses argv; on error prints the reason and returns false.
bool ParseOptions(int argc, char** argv, Options* out);
void PrintUsage();

// The name of a status code ("VTDL_OK"), or its number.
std::string StatusName(int32_t status);

}  // namespace vantor_tool
