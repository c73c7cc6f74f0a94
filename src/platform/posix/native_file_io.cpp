#include "platform/native_file_io.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/creation_mode.h"

namespace corvane::vantor {
namespace {

std::error_code SystemError(int number) { return {number, std::system_category()}; }

}  // namespace

OsFileHandle OsOpenFile(const std::string& path, OsOpenDisposition disposition,
                        std::error_code* error) {
  // A symbolic link is refused, and opening never waits for a FIFO's writer.
  int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  switch (disposition) {
    // Emptied only once it is known to be a regular file.
    case OsOpenDisposition::kCreateAlways:
      flags |= O_RDWR | O_CREAT;
      break;
    case OsOpenDisposition::kOpenRead:
      flags |= O_RDONLY;
      break;
    case OsOpenDisposition::kOpenReadWrite:
      flags |= O_RDWR;
      break;
  }
  int fd;
  do {
    fd = ::open(path.c_str(), flags, FileModeFor(CreationAccess::kPrivate));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // With O_NOFOLLOW, ELOOP means a link sits at the last component.
    if (error)
      *error = errno == ELOOP ? make_error_code(OsFileError::kSymbolicLink) : SystemError(errno);
    return kInvalidOsFile;
  }
  struct stat st {};
  const std::error_code failure = ::fstat(fd, &st) != 0 ? SystemError(errno)
                                  : !S_ISREG(st.st_mode)
                                      ? make_error_code(OsFileError::kNotRegularFile)
                                      : std::error_code();
  if (failure) {
    ::close(fd);
    if (error) *error = failure;
    return kInvalidOsFile;
  }
  if (disposition == OsOpenDisposition::kCreateAlways && st.st_nlink > 1) {
    // Emptying it would empty the file behind its other names too.
    ::close(fd);
    if (error) *error = SystemError(EMLINK);
    return kInvalidOsFile;
  }
  if (disposition == OsOpenDisposition::kCreateAlways && st.st_size != 0) {
    std::error_code error_number;
    if (!OsTruncate(fd, 0, &error_number)) {
      ::close(fd);
      if (error) *error = error_number;
      return kInvalidOsFile;
    }
  }
  return fd;
}

void OsCloseFile(OsFileHandle handle) {
  if (handle != kInvalidOsFile) ::close(Descriptor(handle));
}

bool OsReadAt(OsFileHandle handle, void* buffer, size_t size, uint64_t offset, size_t* done,
              std::error_code* error) {
  size_t total = 0;
  auto* out = static_cast<char*>(buffer);
  while (total < size) {
    ssize_t n =
        ::pread(Descriptor(handle), out + total, size - total, static_cast<off_t>(offset + total));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (error) *error = SystemError(errno);
      if (done) *done = total;
      return false;
    }
    if (n == 0) break;
    total += static_cast<size_t>(n);
  }
  if (done) *done = total;
  return true;
}

bool OsWriteAt(OsFileHandle handle, const void* buffer, size_t size, uint64_t offset, size_t* done,
               std::error_code* error) {
  size_t total = 0;
  const auto* in = static_cast<const char*>(buffer);
  while (total < size) {
    ssize_t n =
        ::pwrite(Descriptor(handle), in + total, size - total, static_cast<off_t>(offset + total));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (error) *error = SystemError(errno);
      if (done) *done = total;
      return false;
    }
    if (n == 0) {
      if (error) *error = SystemError(EIO);
      if (done) *done = total;
      return false;
    }
    total += static_cast<size_t>(n);
  }
  if (done) *done = total;
  return true;
}

bool OsFileSize(OsFileHandle handle, uint64_t* size, std::error_code* error) {
  struct stat st {};
  if (::fstat(Descriptor(handle), &st) != 0) {
    if (error) *error = SystemError(errno);
    return false;
  }
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool OsFileIsPrivate(OsFileHandle handle) {
  struct stat st {};
  if (::fstat(Descriptor(handle), &st) != 0) return false;
  return (st.st_uid == ::geteuid() || st.st_uid == 0) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool OsTruncate(OsFileHandle handle, uint64_t size, std::error_code* error) {
  int rc;
  do {
    rc = ::ftruncate(Descriptor(handle), static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    if (error) *error = SystemError(errno);
    return false;
  }
  return true;
}

bool OsFlushToDisk(OsFileHandle handle, std::error_code* error) {
  int rc;
  do {
    rc = ::fsync(Descriptor(handle));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    if (error) *error = SystemError(errno);
    return false;
  }
  return true;
}

bool OsReplaceFile(const std::string& from, const std::string& to, std::error_code* error) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    if (error) *error = SystemError(errno);
    return false;
  }
  // Make the rename itself durable: flush the folder that holds the new name.
  std::string folder = ".";
  const auto slash = to.find_last_of('/');
  if (slash != std::string::npos) folder = slash == 0 ? "/" : to.substr(0, slash);
  // Opened only to flush it, read-only: O_DIRECTORY refuses anything but a
  // folder, and nothing is read from or written to it.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);  // best effort: some file systems refuse fsync on folders
    ::close(fd);
  }
  return true;
}

std::string OsErrorText(int error) {
  if (const char* own = OsFileErrorText(error)) return own;
  char buffer[256] = {};
  // GNU strerror_r returns a pointer that may or may not be the buffer.
  const char* text = ::strerror_r(error, buffer, sizeof buffer);
  return text ? std::string(text) : std::string();
}

}  // namespace corvane::vantor
