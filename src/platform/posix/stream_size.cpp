#include "platform/stream_size.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace corvane::vantor {
namespace {

std::error_code LastError() { return {errno, std::system_category()}; }

}  // namespace

std::error_code StreamFileSize(std::FILE* stream, uint64_t* size) {
  if (!stream) return std::make_error_code(std::errc::bad_file_descriptor);
  struct stat st {};
  if (::fstat(::fileno(stream), &st) != 0) return LastError();
  *size = static_cast<uint64_t>(st.st_size);
  return {};
}

std::error_code TruncateStreamFile(std::FILE* stream) {
  if (!stream) return std::make_error_code(std::errc::bad_file_descriptor);
  if (std::fflush(stream) != 0) return LastError();
  return ::ftruncate(::fileno(stream), 0) == 0 ? std::error_code() : LastError();
}

}  // namespace corvane::vantor
