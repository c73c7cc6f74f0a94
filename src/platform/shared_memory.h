// Named POSIX shared memory and the process-shared locks placed inside it.
//
// The objects live in a folder every user can write to (/dev/shm), so an
// existing object is used only when it is a regular object owned by the
// effective user or by root; a new one is created with mode 0644 whatever the
// umask.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <system_error>

namespace corvane::vantor {

enum class SharedMemoryOpen {
  kCreated,       // it was missing and has been created, zero-filled
  kAttached,      // an object of ours (or root's) was there already
  kNotRegular,    // something other than a shared-memory object has the name
  kForeignOwner,  // the object belongs to another user
  kFailed,        // it could not be opened, created, sized or mapped (see error)
};

// One named object mapped read-write in full. The object itself stays when
// the mapping is closed.
class SharedMemoryBlock {
 public:
  SharedMemoryBlock() = default;
  ~SharedMemoryBlock() { Close(); }
  SharedMemoryBlock(const SharedMemoryBlock&) = delete;
  SharedMemoryBlock& operator=(const SharedMemoryBlock&) = delete;

  // Opens the object called `name` (no slash), creating it when it is
  // missing, sizes it to `size` bytes (bytes added read as zero) and maps it.
  // Anything but kCreated and kAttached leaves nothing open.
  SharedMemoryOpen Open(const std::string& name, std::size_t size, std::error_code* error);
  void Close() noexcept;

  void* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

// Removes the named object; false when there was none or it could not go.
bool RemoveSharedMemory(const std::string& name) noexcept;

// A process-shared reader-writer lock in a 32-byte slot of shared memory: the
// emulated upgradable mutex of Boost.Interprocess, so every process that
// shares the block agrees on it. A zero-filled slot is an unlocked lock.
inline constexpr std::size_t kSharedSlotLockBytes = 32;
inline constexpr std::size_t kSharedSlotLockAlign = 4;

// Sets up an unlocked lock in `slot`.
void ConstructSharedSlotLock(void* slot) noexcept;

// Takes the lock (exclusive or shared), retrying without sleeping for at most
// `limit`; false when it was not free in that time. Meant for locks held only
// for a few instructions.
bool TryLockSharedSlot(void* slot, bool exclusive, std::chrono::nanoseconds limit) noexcept;
void UnlockSharedSlot(void* slot, bool exclusive) noexcept;

}  // namespace corvane::vantor
