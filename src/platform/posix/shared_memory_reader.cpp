/*
 * Maps an existing shared memory object read-only and notes whose it is. Another user's object is
 * not refused: Open records the owner's account name and whether the owner is this user or root,
 * and leaves the decision to the caller. Open starts with Close, so after a failure there is no
 * mapping and no owner left from before.
 */
#include "platform/shared_memory_reader.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace corvane::vantor {
namespace {

std::string AccountName(uid_t uid) {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 1024);
  for (;;) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    const int rc = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the entry did not fit, so the buffer doubles, 1024 to 2048 and so on, until it
    // has reached 1 MiB.
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc == 0 && found && found->pw_name && *found->pw_name) return found->pw_name;
    // An account without an entry, or a failed lookup, is shown by its numeric id.
    return std::to_string(uid);
  }
}

}  // namespace

std::error_code SharedMemoryReader::Open(const std::string& name, std::size_t size) {
  Close();
  if (name.empty() || name.find('/') != std::string::npos || size == 0)
    return std::make_error_code(std::errc::invalid_argument);
  const std::string path = "/" + name;
  const int fd = ::shm_open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) {
    if (errno == ELOOP) return std::make_error_code(std::errc::invalid_argument);
    return {errno, std::system_category()};
  }
  std::error_code ec;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ec = {errno, std::system_category()};
  } else if (!S_ISREG(st.st_mode)) {
    ec = std::make_error_code(std::errc::invalid_argument);
  } else if (static_cast<std::size_t>(st.st_size) < size) {
    ec = std::make_error_code(std::errc::message_size);
  } else {
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
      ec = {errno, std::system_category()};
    } else {
      data_ = mapped;
      size_ = size;
      owner_ = AccountName(st.st_uid);
      ours_ = st.st_uid == ::geteuid() || st.st_uid == 0;
    }
  }
  ::close(fd);
  return ec;
}

void SharedMemoryReader::Close() noexcept {
  if (data_) ::munmap(const_cast<void*>(data_), size_);
  data_ = nullptr;
  size_ = 0;
  owner_.clear();
  ours_ = false;
}

}  // namespace corvane::vantor
