// Temporary files beside a file that is about to be replaced: created under
// an unpredictable name, exclusively, never through a symbolic link (Windows:
// a reparse point), private (CreationAccess::kPrivate) and locked by their
// writer for as long as it holds them. A writer that dies leaves its file
// unlocked; the next writer of the same file removes such leftovers.
//
// Names are "<stem>.<token><suffix>", the token being letters and digits.
// Paths are UTF-8 text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/native_file_io.h"

namespace corvane::vantor {

// Creates a fresh file "<stem>.<random token><suffix>" for reading and
// writing and takes an exclusive lock on it, kept until the handle is closed.
// Returns kInvalidOsFile with *error set on failure; `path` receives the
// file's name.
OsFileHandle OsCreateUniqueFile(const std::string& stem, const std::string& suffix,
                                std::string* path, std::error_code* error);

// Removes every "<stem>.<token><suffix>" in the stem's folder that is a
// regular file owned by this process's user, was last written at least
// `min_age_seconds` ago and whose lock nobody holds: what a writer that died
// mid-write left. A file some live writer holds is never touched. Returns
// the number of files removed.
size_t OsRemoveAbandonedFiles(const std::string& stem, const std::string& suffix,
                              int64_t min_age_seconds);

// The parts both platforms share: a fresh random token, and whether `name` is
// "<base>.<token><suffix>".
std::string UniqueFileToken();
bool IsUniqueFileName(const std::string& name, const std::string& base, const std::string& suffix);

}  // namespace corvane::vantor
