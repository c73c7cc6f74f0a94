/*
 * Maps an existing shared memory object read-only, accepting it only if it is a regular object
 * owned by this user or root. Open drops the earlier mapping first and sets the fields only after
 * mmap succeeds, so a failed call leaves the view empty. The descriptor is closed on each path,
 * since the mapping does not need it.
 */
#include "platform/shared_memory_view.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace corvane::vantor {

SharedMemoryViewOpen SharedMemoryView::Open(const std::string& name, std::size_t size,
                                            std::error_code* error) {
  Close();
  auto fail = [&](SharedMemoryViewOpen outcome, int number) {
    if (error) *error = std::error_code(number, std::system_category());
    return outcome;
  };
  if (name.empty() || name.find('/') != std::string::npos || size == 0) {
    return fail(SharedMemoryViewOpen::kFailed, EINVAL);
  }
  const int fd = ::shm_open(("/" + name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
  if (fd < 0) return fail(SharedMemoryViewOpen::kFailed, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved before close, which may overwrite errno.
    const int number = errno;
    ::close(fd);
    return fail(SharedMemoryViewOpen::kFailed, number);
  }
  if (!S_ISREG(st.st_mode) || (st.st_uid != 0 && st.st_uid != ::geteuid())) {
    ::close(fd);
    return fail(SharedMemoryViewOpen::kNotOurs, EPERM);
  }
  if (st.st_size < static_cast<off_t>(size)) {
    ::close(fd);
    return fail(SharedMemoryViewOpen::kFailed, EINVAL);  // reading past its end would fault
  }
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  // Means something only if mmap failed; it is read here because close comes before the check.
  const int number = errno;
  ::close(fd);
  if (mapped == MAP_FAILED) return fail(SharedMemoryViewOpen::kFailed, number);
  data_ = mapped;
  size_ = size;
  return SharedMemoryViewOpen::kOpened;
}

void SharedMemoryView::Close() noexcept {
  if (data_) ::munmap(const_cast<void*>(data_), size_);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace corvane::vantor
