/*
 * Works on the descriptor under a stdio stream to get its file's size or empty that file; a null
 * stream yields EBADF, other failures errno.
 */
#include "platform/stream_size.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace corvane::vantor {

int StreamFileSize(std::FILE* stream, uint64_t* size) {
  struct stat st {};
  if (!stream || ::fstat(::fileno(stream), &st) != 0) return stream ? errno : EBADF;
  *size = static_cast<uint64_t>(st.st_size);
  return 0;
}

int TruncateStreamFile(std::FILE* stream) {
  if (!stream) return EBADF;
  // Buffered bytes must go out before the cut; flushed later, they would land in the emptied file.
  if (std::fflush(stream) != 0) return errno;
  return ::ftruncate(::fileno(stream), 0) == 0 ? 0 : errno;
}

}  // namespace corvane::vantor
