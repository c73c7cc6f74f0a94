/*
 * Creates a named shared memory object or attaches to an existing one, and maps it for reading and
 * writing. Open drops any earlier mapping, checks the object's type and owner, and only then sets
 * its size and maps it. The mapping lasts until Close, while the name stays until
 * RemoveSharedMemory.
 */
#include "platform/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace corvane::vantor {
namespace {

constexpr mode_t kObjectMode = 0644;

std::error_code LastError() { return {errno, std::system_category()}; }

}  // namespace

SharedMemoryOpen SharedMemoryBlock::Open(const std::string& name, std::size_t size,
                                         std::error_code* error) {
  Close();
  auto fail = [&](SharedMemoryOpen outcome, std::error_code ec) {
    if (error) *error = ec;
    return outcome;
  };
  if (name.empty() || name.find_first_of("/\\") != std::string::npos || size == 0) {
    return fail(SharedMemoryOpen::kFailed, std::make_error_code(std::errc::invalid_argument));
  }
  const std::string path = "/" + name;
  bool created = true;
  // O_EXCL shows who made the object: success means this call did, and EEXIST leads to a plain
  // open that attaches.
  int fd =
      ::shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kObjectMode);
  if (fd < 0 && errno == EEXIST) {
    created = false;
    fd = ::shm_open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  }
  if (fd < 0) {
    return fail(errno == ELOOP ? SharedMemoryOpen::kNotRegular : SharedMemoryOpen::kFailed,
                LastError());
  }
  struct stat st {};
  SharedMemoryOpen outcome = created ? SharedMemoryOpen::kCreated : SharedMemoryOpen::kAttached;
  std::error_code ec;
  // The order matters: type and owner are checked before fchmod or ftruncate can change anything.
  // With a umask of 077 a new object starts as 0600, and fchmod brings it to 0644. It also starts
  // with size 0, so ftruncate extends it with zeros; an attached object of another size is resized
  // too.
  if (::fstat(fd, &st) != 0) {
    outcome = SharedMemoryOpen::kFailed;
    ec = LastError();
  } else if (!S_ISREG(st.st_mode)) {
    outcome = SharedMemoryOpen::kNotRegular;
    ec = std::make_error_code(std::errc::invalid_argument);
  } else if (st.st_uid != ::geteuid() && st.st_uid != 0) {
    outcome = SharedMemoryOpen::kForeignOwner;
    ec = std::make_error_code(std::errc::permission_denied);
  } else if (created && ::fchmod(fd, kObjectMode) != 0) {  // the umask applied to shm_open
    outcome = SharedMemoryOpen::kFailed;
    ec = LastError();
  } else if (static_cast<std::size_t>(st.st_size) != size &&
             ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    outcome = SharedMemoryOpen::kFailed;
    ec = LastError();
  }
  if (outcome == SharedMemoryOpen::kCreated || outcome == SharedMemoryOpen::kAttached) {
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
      outcome = SharedMemoryOpen::kFailed;
      ec = LastError();
    } else {
      data_ = p;
      size_ = size;
    }
  }
  ::close(fd);  // the mapping keeps the object
  if (!data_) {
    // A half-made object is removed so that a later Open does not attach to it; one that existed
    // before is left alone.
    if (created) ::shm_unlink(path.c_str());
    return fail(outcome, ec);
  }
  return outcome;
}

void SharedMemoryBlock::Close() noexcept {
  if (data_) ::munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

bool RemoveSharedMemory(const std::string& name) noexcept {
  // Existing mappings stay usable after this; only the name goes.
  return ::shm_unlink(("/" + name).c_str()) == 0;
}

}  // namespace corvane::vantor
