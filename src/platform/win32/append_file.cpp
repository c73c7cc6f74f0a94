#include "platform/append_file.h"

#include <fcntl.h>
#include <io.h>

#include "platform/win32/win_file.h"

namespace corvane::vantor {
namespace {

using win32::FoundKind;

// Appending only: every write lands at the end of the file, whoever else
// writes it. Other processes may append, and rename or delete the name (a
// rotation moves the file while its writers have it open).
win32::OpenRequest AppendRequest(DWORD disposition, SECURITY_ATTRIBUTES* security) {
  win32::OpenRequest request;
  request.access = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;
  request.share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  request.disposition = disposition;
  request.security = security;
  return request;
}

}  // namespace

AppendStream OpenAppendStream(const std::string& path, CreationAccess access) {
  AppendStream result;
  win32::CreationSecurity security(access, false);
  if (!security.get()) {
    result.error = security.error();
    return result;
  }
  win32::OpenedFile opened;
  std::error_code error =
      win32::OpenNoFollow(path, AppendRequest(CREATE_NEW, security.get()), &opened);
  if (!error) {
    result.created = true;
  } else if (error == std::errc::file_exists) {
    error = win32::OpenNoFollow(path, AppendRequest(OPEN_EXISTING, nullptr), &opened);
  }
  if (error) {
    result.error = error;
    return result;
  }
  if (opened.kind != FoundKind::kRegular) {
    result.outcome = AppendOpen::kNotRegular;
    return result;
  }
  if (!win32::IsOwnedByProcessUser(opened.handle.get()) &&
      !win32::IsOwnedByAdministration(opened.handle.get())) {
    result.outcome = AppendOpen::kForeignOwner;
    return result;
  }
  // Binary: a line feed is stored as it is written, as on every platform.
  const int fd =
      ::_open_osfhandle(reinterpret_cast<intptr_t>(opened.handle.get()), _O_APPEND | _O_BINARY);
  if (fd < 0) {
    result.error = std::make_error_code(std::errc::too_many_files_open);
    return result;
  }
  opened.handle.release();  // the descriptor owns it now
  result.stream = ::_fdopen(fd, "ab");
  if (!result.stream) {
    result.error = std::make_error_code(std::errc::not_enough_memory);
    ::_close(fd);
    return result;
  }
  result.outcome = AppendOpen::kOpened;
  return result;
}

std::error_code AddOwnerWrite(const std::string& path) {
  win32::OpenRequest request;
  request.access = FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;
  win32::OpenedFile opened;
  if (const std::error_code error = win32::OpenNoFollow(path, request, &opened)) return error;
  if (opened.kind != FoundKind::kRegular) return std::make_error_code(std::errc::invalid_argument);
  return win32::ClearReadOnly(opened.handle.get(), opened.info.dwFileAttributes);
}

}  // namespace corvane::vantor
