/*
 * Opens, reads, writes, resizes, flushes and renames files through Win32 handles. OsOpenFile turns
 * a disposition into an open request, checks what was opened and hands back a handle, which the
 * calls on an open file take and OsCloseFile ends. Reads and writes pass their offset with each
 * transfer, so callers need not set a file position first. The error pointer may be null and is
 * written only on failure, so success must be judged by the return value.
 */
#include "platform/native_file_io.h"

#include <algorithm>

#include "platform/win32/file_trust.h"
#include "platform/win32/win_file.h"

namespace corvane::vantor {
namespace {

using win32::FoundKind;
using win32::LastWindowsError;
using win32::ToHandle;

// One ReadFile or WriteFile moves at most this much (its count is 32-bit).
constexpr size_t kMaxTransfer = size_t{1} << 30;

// ReadFile and WriteFile take a 64-bit position as two 32-bit halves: offset 0x100000005 becomes
// Offset 5 and OffsetHigh 1.
OVERLAPPED At(uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

std::error_code Refusal(FoundKind kind) {
  return make_error_code(kind == FoundKind::kReparse ? OsFileError::kSymbolicLink
                                                     : OsFileError::kNotRegularFile);
}

}  // namespace

OsFileHandle OsOpenFile(const std::string& path, OsOpenDisposition disposition,
                        std::error_code* error) {
  // Declared outside the switch because request.security points to what it holds, which must stay
  // valid until OpenNoFollow returns.
  win32::CreationSecurity security(CreationAccess::kPrivate, false);
  win32::OpenRequest request;
  // Readers and writers let others read, and rename or delete the name (a
  // writer replaces the file by a rename while it may be read).
  request.share = FILE_SHARE_READ | FILE_SHARE_DELETE;
  switch (disposition) {
    case OsOpenDisposition::kCreateAlways:
      // Emptied only once it is known to be a regular file of one name.
      request.access = GENERIC_READ | GENERIC_WRITE | READ_CONTROL;
      // CREATE_ALWAYS would empty an existing file during the open, before its kind and link count
      // are checked below.
      request.disposition = OPEN_ALWAYS;
      request.security = security.get();
      if (!request.security) {
        if (error) *error = security.error();
        return kInvalidOsFile;
      }
      break;
    case OsOpenDisposition::kOpenRead:
      request.access = GENERIC_READ | READ_CONTROL;
      break;
    case OsOpenDisposition::kOpenReadWrite:
      request.access = GENERIC_READ | GENERIC_WRITE | READ_CONTROL;
      break;
  }
  win32::OpenedFile opened;
  std::error_code failure = win32::OpenNoFollow(path, request, &opened);
  if (!failure && opened.kind != FoundKind::kRegular) failure = Refusal(opened.kind);
  if (!failure && disposition == OsOpenDisposition::kCreateAlways) {
    const uint64_t size =
        (static_cast<uint64_t>(opened.info.nFileSizeHigh) << 32) | opened.info.nFileSizeLow;
    if (opened.info.nNumberOfLinks > 1) {
      // Emptying it would empty the file behind its other names too.
      failure = win32::WindowsError(ERROR_TOO_MANY_LINKS);
    } else if (size != 0) {
      OsTruncate(win32::FromHandle(opened.handle.get()), 0, &failure);
    }
  }
  if (failure) {
    if (error) *error = failure;
    return kInvalidOsFile;
  }
  // release() gives up ownership, so the handle outlives opened and the caller must pass it to
  // OsCloseFile.
  return win32::FromHandle(opened.handle.release());
}

void OsCloseFile(OsFileHandle handle) {
  if (handle != kInvalidOsFile) ::CloseHandle(ToHandle(handle));
}

// Reads until size bytes have arrived or the file ends, so true with a short count means end of
// file: 10 bytes asked at offset 95 of a 100-byte file give true and a count of 5. A failure still
// reports the bytes read before it.
bool OsReadAt(OsFileHandle handle, void* buffer, size_t size, uint64_t offset, size_t* done,
              std::error_code* error) {
  size_t total = 0;
  auto* out = static_cast<char*>(buffer);
  while (total < size) {
    OVERLAPPED at = At(offset + total);
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min(size - total, kMaxTransfer));
    if (!::ReadFile(ToHandle(handle), out + total, want, &n, &at)) {
      const DWORD code = ::GetLastError();
      // A read at or past the end can fail with this code instead of returning zero bytes; both
      // count as the end.
      if (code == ERROR_HANDLE_EOF) break;
      if (error) *error = win32::WindowsError(code);
      if (done) *done = total;
      return false;
    }
    if (n == 0) break;
    total += n;
  }
  if (done) *done = total;
  return true;
}

bool OsWriteAt(OsFileHandle handle, const void* buffer, size_t size, uint64_t offset, size_t* done,
               std::error_code* error) {
  size_t total = 0;
  const auto* in = static_cast<const char*>(buffer);
  while (total < size) {
    OVERLAPPED at = At(offset + total);
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min(size - total, kMaxTransfer));
    // A write that moves nothing is a failure too, since the loop would otherwise repeat it
    // without end.
    if (!::WriteFile(ToHandle(handle), in + total, want, &n, &at) || n == 0) {
      if (error)
        *error = n == 0 && ::GetLastError() == ERROR_SUCCESS
                     ? win32::WindowsError(ERROR_WRITE_FAULT)
                     : LastWindowsError();
      if (done) *done = total;
      return false;
    }
    total += n;
  }
  if (done) *done = total;
  return true;
}

bool OsFileSize(OsFileHandle handle, uint64_t* size, std::error_code* error) {
  LARGE_INTEGER n{};
  if (!::GetFileSizeEx(ToHandle(handle), &n)) {
    if (error) *error = LastWindowsError();
    return false;
  }
  *size = static_cast<uint64_t>(n.QuadPart);
  return true;
}

bool OsFileIsPrivate(OsFileHandle handle) {
  return win32::JudgeOpenFile(ToHandle(handle), win32::TrustRule::kPrivate).trust ==
         win32::Trust::kTrusted;
}

// Sets the end of file directly; a size beyond the current end extends the file.
bool OsTruncate(OsFileHandle handle, uint64_t size, std::error_code* error) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  if (!::SetFileInformationByHandle(ToHandle(handle), FileEndOfFileInfo, &end, sizeof end)) {
    if (error) *error = LastWindowsError();
    return false;
  }
  return true;
}

// FlushFileBuffers needs write access, so a handle opened with kOpenRead fails here.
bool OsFlushToDisk(OsFileHandle handle, std::error_code* error) {
  if (!::FlushFileBuffers(ToHandle(handle))) {
    if (error) *error = LastWindowsError();
    return false;
  }
  return true;
}

// Without MOVEFILE_COPY_ALLOWED, a move to another volume fails rather than turning into a copy.
bool OsReplaceFile(const std::string& from, const std::string& to, std::error_code* error) {
  const std::wstring source = win32::OsPath(from);
  const std::wstring target = win32::OsPath(to);
  if (source.empty() || target.empty()) {
    if (error) *error = win32::WindowsError(ERROR_INVALID_NAME);
    return false;
  }
  // Write-through: the move has reached the disk when the call returns.
  if (!::MoveFileExW(source.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    if (error) *error = LastWindowsError();
    return false;
  }
  return true;
}

// Only the number arrives, not its category, so the library's own codes are tried first and a
// number OsFileErrorText has no text for is read as a Windows code.
std::string OsErrorText(int error) {
  if (const char* own = OsFileErrorText(error)) return own;
  return win32::WindowsErrorText(static_cast<DWORD>(error));
}

}  // namespace corvane::vantor
