// The vantor commands and the helpers they share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "options.h"

namespace vantor_tool {

int CommandVersion();
int CommandConfig(const Options& o);
int CommandQuery(const Options& o);
int CommandProbe(const Options& o);
int CommandCompose(const Options& o);
int CommandCounters(const Options& o);

// Shared helpers (main.cpp).
std::wstring Widen(const std::string& s);
std::string Narrow(const wchar_t* w);
bool ReadInput(const Options& o, std::vector<uint8_t>* out);
void PrintBody(const uint8_t* body, int32_t size);
bool OpenHandle(const Options& o, uint32_t operation, bool start, uint64_t* handle);

}  // namespace vantor_tool
