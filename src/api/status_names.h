// Names of the public status codes ("VTDL_OK", ...), as stored in results.
#pragma once

#include <cstdint>
#include <string_view>

namespace corvane::vantor {

// The name of a public status code, or an empty text for a code without one.
std::string_view PublicStatusName(int32_t code) noexcept;

}  // namespace corvane::vantor
