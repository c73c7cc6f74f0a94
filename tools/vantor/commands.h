// The vantor commands and the helpers they share. Each returns an exit code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "options.h"

namespace vantor_tool {

int CommandVersion(const Options& o);
int CommandToolVersion();
int CommandConfig(const Options& o);
int CommandQuery(const Options& o);
int CommandProbe(const Options& o);
int CommandCompose(const Options& o);
int CommandCounters(const Options& o);
int CommandCache(const Options& o);

// Shared helpers (main.cpp).
std::wstring Widen(const std::string& s);
std::string Narrow(const wchar_t* w);
// Loads the library; kExitOk, or kExitUnavailable with the reason on stderr.
int RequireLibrary();
// The request input: kExitOk, kExitUsage when empty, kExitUnavailable when
// the file cannot be read.
int ReadInput(const Options& o, std::vector<uint8_t>* out);
void PrintBody(const uint8_t* body, int32_t size);
// Creates the handle, applies the settings and, when `start`, starts it.
// kExitOk; kExitUsage for an unknown setting or a bad value; kExitFailure
// when the library refuses.
int OpenHandle(const Options& o, uint32_t operation, bool start, uint64_t* handle);

}  // namespace vantor_tool
