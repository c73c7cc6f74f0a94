#include "platform/trusted_folder.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::vantor {

FolderTrust CheckFolderTrust(const std::filesystem::path& path, std::error_code* error) {
  // O_NOFOLLOW makes a link at the name fail with ELOOP; O_DIRECTORY makes
  // anything but a folder fail with ENOTDIR. O_NONBLOCK: a FIFO never holds
  // the open up.
  // A trailing "/" would make the system follow a link at the last name.
  std::string name = path.native();
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int number = errno;
    if (number == ENOENT) return FolderTrust::kMissing;
    if (number == ELOOP) return FolderTrust::kLink;
    if (number == ENOTDIR) {
      // ENOTDIR also answers a link to something that is not a folder.
      struct stat st {};
      if (::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return FolderTrust::kLink;
      return FolderTrust::kNotFolder;
    }
    if (error) *error = std::error_code(number, std::system_category());
    return FolderTrust::kFailed;
  }
  struct stat st {};
  const bool examined = ::fstat(fd, &st) == 0;
  const int number = errno;
  ::close(fd);
  if (!examined) {
    if (error) *error = std::error_code(number, std::system_category());
    return FolderTrust::kFailed;
  }
  if (!S_ISDIR(st.st_mode)) return FolderTrust::kNotFolder;
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return FolderTrust::kForeign;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return FolderTrust::kOpen;
  return FolderTrust::kTrusted;
}

}  // namespace corvane::vantor
