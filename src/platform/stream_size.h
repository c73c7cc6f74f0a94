// Size facts about an open stdio stream's file.
#pragma once

#include <cstdint>
#include <cstdio>

namespace corvane::vantor {

// The current size of the file behind `stream` (which may have grown through
// other processes' writes). Returns 0 or the errno value.
int StreamFileSize(std::FILE* stream, uint64_t* size);

// Cuts the file behind `stream` to zero length. Returns 0 or the errno value.
int TruncateStreamFile(std::FILE* stream);

}  // namespace corvane::vantor
