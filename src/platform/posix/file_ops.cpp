#include "platform/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "platform/posix/creation_mode.h"

namespace corvane::vantor {
namespace {

std::error_code SystemError(int number) { return {number, std::system_category()}; }

struct SizedFileNumbers {
  SizedFileStep failed = SizedFileStep::kNone;
  int error = 0;
};

}  // namespace

int32_t RuntimeErrno(const std::error_code& error) { return error.value(); }

std::error_code CopyRegularFile(const std::string& from, const std::string& to, bool overwrite) {
  std::error_code error;
  std::filesystem::copy_file(from, to,
                             overwrite ? std::filesystem::copy_options::overwrite_existing
                                       : std::filesystem::copy_options::none,
                             error);
  return error;
}

std::error_code RenamePath(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code() : SystemError(errno);
}

static int AccessPathNumber(const std::string& path, PathAccess access) {
  return ::access(path.c_str(), static_cast<int>(access)) == 0 ? 0 : errno;
}

static SizedFileNumbers CreateNewFileOfSizeNumbers(const std::string& path, uint64_t size,
                                                   mode_t mode) {
  SizedFileNumbers result;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    result = {SizedFileStep::kOpen, errno};
    return result;
  }
  if (::fchmod(fd, mode) != 0) {
    result = {SizedFileStep::kOpen, errno};
  } else if (size > 0) {
    if (size - 1 > static_cast<uint64_t>(INT64_MAX) ||
        ::lseek(fd, static_cast<off_t>(size - 1), SEEK_SET) < 0) {
      result = {SizedFileStep::kSeek, size - 1 > static_cast<uint64_t>(INT64_MAX) ? EINVAL : errno};
    } else {
      const char zero = 0;
      errno = 0;
      if (::write(fd, &zero, 1) != 1) result = {SizedFileStep::kWrite, errno ? errno : EIO};
    }
  }
  if (::close(fd) != 0 && result.failed == SizedFileStep::kNone) {
    result = {SizedFileStep::kClose, errno};
  }
  return result;
}

namespace {

// Opens `path` without following a link and without blocking and fills `st`
// from the descriptor. Returns the descriptor, or -1 with `error` set.
int OpenRegular(const std::string& path, int flags, struct stat* st, int* error) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                FileModeFor(CreationAccess::kPrivate));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *error = errno;
    return -1;
  }
  if (::fstat(fd, st) != 0) {
    *error = errno;
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

static OwnerWriteRecovery RecoverOwnerWriteNumber(const std::string& path, int* error) {
  int failure = 0;
  struct stat st {};
  const int fd = OpenRegular(path, O_RDONLY, &st, &failure);
  if (error) *error = failure;
  if (fd < 0) {
    if (failure == ENOENT) return OwnerWriteRecovery::kMissing;
    return failure == ELOOP ? OwnerWriteRecovery::kNotRegularFile
                            : OwnerWriteRecovery::kNotExamined;
  }
  OwnerWriteRecovery result = OwnerWriteRecovery::kRecovered;
  if (st.st_mode & S_IWUSR) {
    result = OwnerWriteRecovery::kWritable;
  } else if (!S_ISREG(st.st_mode)) {
    result = OwnerWriteRecovery::kNotRegularFile;
    if (error) *error = EINVAL;
  } else if (st.st_uid != ::geteuid() || st.st_nlink != 1) {
    result = OwnerWriteRecovery::kNotOwn;
    if (error) *error = EPERM;
  } else if (::fchmod(fd, (st.st_mode & 07777) | S_IWUSR) != 0) {
    if (error) *error = errno;
    result = OwnerWriteRecovery::kFailed;
  }
  ::close(fd);
  return result;
}

static int ProbeReadWriteNumber(const std::string& path) {
  int failure = 0;
  struct stat st {};
  const int fd = OpenRegular(path, O_RDWR, &st, &failure);
  if (fd < 0) return failure;
  ::close(fd);
  return S_ISREG(st.st_mode) ? 0 : EINVAL;
}

static int CreateOrEmptyFileNumber(const std::string& path) {
  int failure = 0;
  struct stat st {};
  int fd = OpenRegular(path, O_WRONLY | O_CREAT | O_EXCL, &st, &failure);
  if (fd >= 0) {
    failure = ::fchmod(fd, FileModeFor(CreationAccess::kPrivate)) == 0 ? 0 : errno;
    ::close(fd);
    return failure;
  }
  if (failure != EEXIST) return failure;
  // An existing file is emptied only once it is known to be a regular one.
  fd = OpenRegular(path, O_WRONLY, &st, &failure);
  if (fd < 0) return failure;
  failure = 0;
  if (!S_ISREG(st.st_mode)) {
    failure = EINVAL;
  } else if (st.st_nlink != 1) {
    failure = EMLINK;  // emptying it would empty the file behind its other names
  } else if (st.st_size != 0 && ::ftruncate(fd, 0) != 0) {
    failure = errno;
  }
  ::close(fd);
  return failure;
}

static int MakeFolderNumber(const std::string& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) != 0) return errno;
  // The umask may have taken bits away: set them through the new folder
  // itself, never through a link that replaced it meanwhile.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  const int failure = ::fchmod(fd, mode) == 0 ? 0 : errno;
  ::close(fd);
  return failure;
}

static int MakePrivateFolderNumber(const std::string& parent, const std::string& prefix,
                                   std::string* out) {
  std::string pattern = parent;
  if (pattern.empty() || pattern.back() != '/') pattern.push_back('/');
  pattern += prefix + "XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) return errno;
  out->assign(buf.data());
  return 0;
}

// The interface's typed errors; the routines above work with errno numbers.
std::error_code AccessPath(const std::string& ansi_path, PathAccess access) {
  return {AccessPathNumber(ansi_path, access), std::generic_category()};
}

SizedFileResult CreateNewFileOfSize(const std::string& path, uint64_t size, CreationAccess access) {
  const SizedFileNumbers r = CreateNewFileOfSizeNumbers(path, size, FileModeFor(access));
  return {r.failed, SystemError(r.error)};
}

OwnerWriteRecovery RecoverOwnerWrite(const std::string& path, std::error_code* error) {
  int number = 0;
  const OwnerWriteRecovery outcome = RecoverOwnerWriteNumber(path, &number);
  if (error) *error = SystemError(number);
  return outcome;
}

std::error_code ProbeReadWrite(const std::string& path) {
  return SystemError(ProbeReadWriteNumber(path));
}

std::error_code CreateOrEmptyFile(const std::string& path) {
  return SystemError(CreateOrEmptyFileNumber(path));
}

std::error_code MakeFolder(const std::string& path, CreationAccess access) {
  return SystemError(MakeFolderNumber(path, FolderModeFor(access)));
}

std::error_code MakePrivateFolder(const std::string& parent, const std::string& prefix,
                                  std::string* out) {
  return SystemError(MakePrivateFolderNumber(parent, prefix, out));
}

void WriteDebugOutput(const std::string& text) {
  ::syslog(LOG_USER | LOG_DEBUG, "%s", text.c_str());
}

}  // namespace corvane::vantor
