#include "platform/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include <boost/interprocess/exceptions.hpp>
#include <boost/interprocess/sync/interprocess_upgradable_mutex.hpp>

namespace corvane::vantor {
namespace {

constexpr mode_t kObjectMode = 0644;

std::error_code LastError() { return {errno, std::system_category()}; }

using SlotMutex = boost::interprocess::interprocess_upgradable_mutex;
static_assert(sizeof(SlotMutex) <= kSharedSlotLockBytes,
              "the process-shared lock must fit its 32-byte slot");
static_assert(alignof(SlotMutex) <= kSharedSlotLockAlign,
              "the process-shared lock must be aligned by its slot");

SlotMutex* MutexAt(void* slot) { return std::launder(static_cast<SlotMutex*>(slot)); }

inline void CpuPause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

bool TryOnce(SlotMutex* m, bool exclusive) noexcept {
  try {
    return exclusive ? m->try_lock() : m->try_lock_sharable();
  } catch (const boost::interprocess::interprocess_exception&) {
    return false;
  }
}

}  // namespace

SharedMemoryOpen SharedMemoryBlock::Open(const std::string& name, std::size_t size,
                                         std::error_code* error) {
  Close();
  auto fail = [&](SharedMemoryOpen outcome, std::error_code ec) {
    if (error) *error = ec;
    return outcome;
  };
  if (name.empty() || name.find('/') != std::string::npos || size == 0) {
    return fail(SharedMemoryOpen::kFailed, std::make_error_code(std::errc::invalid_argument));
  }
  const std::string path = "/" + name;
  bool created = true;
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
  return ::shm_unlink(("/" + name).c_str()) == 0;
}

void ConstructSharedSlotLock(void* slot) noexcept { ::new (slot) SlotMutex(); }

bool TryLockSharedSlot(void* slot, bool exclusive, std::chrono::nanoseconds limit) noexcept {
  SlotMutex* m = MutexAt(slot);
  if (TryOnce(m, exclusive)) return true;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    for (int i = 0; i < 16; ++i) {
      CpuPause();
      if (TryOnce(m, exclusive)) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
}

void UnlockSharedSlot(void* slot, bool exclusive) noexcept {
  try {
    if (exclusive) {
      MutexAt(slot)->unlock();
    } else {
      MutexAt(slot)->unlock_sharable();
    }
  } catch (const boost::interprocess::interprocess_exception&) {
  }
}

}  // namespace corvane::vantor
