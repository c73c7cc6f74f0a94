// Size facts about an open stdio stream's file (one from OpenAppendStream).
#pragma once

#include <cstdint>
#include <cstdio>
#include <system_error>

namespace corvane::vantor {

// The current size of the file behind `stream` (which may have grown through
// other processes' writes).
std::error_code StreamFileSize(std::FILE* stream, uint64_t* size);

// Cuts the file behind `stream` to zero length.
std::error_code TruncateStreamFile(std::FILE* stream);

}  // namespace corvane::vantor
