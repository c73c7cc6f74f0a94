// How the tool prints bytes and results: as text for people, or as one JSON
// object a line (--json) for scripts.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace vantor_tool {

// True when the bytes are UTF-8 text without control characters other than
// tab, CR and LF.
bool IsPrintableText(const uint8_t* data, size_t size);

std::string Base64(const uint8_t* data, size_t size);
std::string Hex(const uint8_t* data, size_t size);

// Adds "<name>", "<name>_size" and "<name>_encoding" ("text" or "base64").
void PutBytes(nlohmann::json& object, const std::string& name, const uint8_t* data, size_t size);

// Prints one JSON object on one line of standard output.
void PrintJson(const nlohmann::json& object);

// Seconds since 1970 as "YYYY-MM-DDTHH:MM:SSZ".
std::string UtcTime(uint64_t seconds);

}  // namespace vantor_tool
