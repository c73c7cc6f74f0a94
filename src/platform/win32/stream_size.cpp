#include "platform/stream_size.h"

#include <io.h>

#include "platform/win32/win_file.h"

namespace corvane::vantor {
namespace {

HANDLE StreamHandle(std::FILE* stream) {
  return reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
}

}  // namespace

std::error_code StreamFileSize(std::FILE* stream, uint64_t* size) {
  if (!stream) return std::make_error_code(std::errc::bad_file_descriptor);
  LARGE_INTEGER n{};
  if (!::GetFileSizeEx(StreamHandle(stream), &n)) return win32::LastWindowsError();
  *size = static_cast<uint64_t>(n.QuadPart);
  return {};
}

std::error_code TruncateStreamFile(std::FILE* stream) {
  if (!stream) return std::make_error_code(std::errc::bad_file_descriptor);
  if (std::fflush(stream) != 0) return std::make_error_code(std::errc::io_error);
  // The stream's handle may only append: cut the file through a second
  // handle on the same file (never on whatever the name now holds).
  win32::UniqueHandle writer(::ReOpenFile(StreamHandle(stream), GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          0));
  if (!writer.ok()) return win32::LastWindowsError();
  FILE_END_OF_FILE_INFO end{};
  if (!::SetFileInformationByHandle(writer.get(), FileEndOfFileInfo, &end, sizeof end)) {
    return win32::LastWindowsError();
  }
  return {};
}

}  // namespace corvane::vantor
