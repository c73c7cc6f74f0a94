// Named shared memory and the process-shared locks placed inside it.
//
// Linux: a POSIX shared-memory object (/dev/shm/NAME). The folder is one
// every user can write to, so an existing object is used only when it is a
// regular object owned by the effective user or by root; a new one is
// created with mode 0644 whatever the umask.
//
// Windows: a section backed by the paging file, named "Local\NAME": the
// session's namespace, which every process may create in (creating in
// "Global\" needs a privilege ordinary users lack), so processes and
// monitors of one logon session share it. It is created with an explicit
// security descriptor: owned by the user, every right for the user, reading
// for everyone. An existing one is used only when its owner (asked on the
// open handle) is the user, SYSTEM or the Administrators group.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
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

// One named object mapped read-write in full. Linux: the object stays when
// the mapping is closed, until RemoveSharedMemory. Windows: a section has no
// life of its own; it goes when the last handle to it, in any process, is
// closed, so the block keeps its handle while mapped.
class SharedMemoryBlock {
 public:
  SharedMemoryBlock() = default;
  ~SharedMemoryBlock() { Close(); }
  SharedMemoryBlock(const SharedMemoryBlock&) = delete;
  SharedMemoryBlock& operator=(const SharedMemoryBlock&) = delete;

  // Opens the object called `name` (no slash or backslash), creating it when it is
  // missing, sizes it to `size` bytes (bytes added read as zero) and maps it.
  // Anything but kCreated and kAttached leaves nothing open.
  SharedMemoryOpen Open(const std::string& name, std::size_t size, std::error_code* error);
  void Close() noexcept;

  void* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
  void* handle_ = nullptr;  // Windows: the section's handle
};

// Removes the named object; false when there was none or it could not go.
// Windows: nothing to remove by name (false); the object goes with its last
// handle.
bool RemoveSharedMemory(const std::string& name) noexcept;

// A process-shared reader-writer lock in a 32-byte slot of shared memory,
// the same on every platform (plain atomic words, no kernel object), so
// every process that maps the block agrees on it. A zero-filled slot is an
// unlocked lock.
//
// The slot is eight 32-bit words: the process id of the exclusive holder (0
// for none), then seven reader words, each 0 or the process id of one
// shared holder. A writer takes the first word, then waits for the reader
// words to empty; a reader takes a free reader word, then checks that no
// writer is in (both sides sequentially consistent, so one of two racing
// parties always sees the other) and otherwise gives the word back.
//
// Because every holder is written down by its process id, a lock left by a
// process that died while holding it can be taken back: when a bounded try
// fails, the ids it waited for are checked (ProcessIsGone), and a word still
// holding the id of a process that is gone is cleared by a compare-and-swap
// on exactly that id, so a holder that came in meanwhile is never thrown
// out. The ids of live processes, this one's included, are never cleared.
// The update a dead writer was making may be left half done. Asking about a
// holder costs a few system calls, only on a try that failed.
// Limits: at most seven shared holders at once (an eighth fails its try);
// an id reused by a new process before anyone noticed the death keeps the
// lock held until that process ends; processes sharing a block must see the
// same process ids (one PID namespace on Linux). A block last used by a
// release that kept Boost.Interprocess' emulated mutex in the slots reads as
// unlocked when no one held it.
inline constexpr std::size_t kSharedSlotLockBytes = 32;
inline constexpr std::size_t kSharedSlotLockAlign = 4;

// Sets up an unlocked lock in `slot`.
void ConstructSharedSlotLock(void* slot) noexcept;

// Takes the lock (exclusive or shared), retrying without sleeping for at most
// `limit`; when it was not free in that time, clears what processes that are
// gone still hold and tries once more. False when it could not be taken.
// Meant for locks held only for a few instructions. A thread must not take a
// slot's lock while it holds that slot's lock.
bool TryLockSharedSlot(void* slot, bool exclusive, std::chrono::nanoseconds limit) noexcept;
void UnlockSharedSlot(void* slot, bool exclusive) noexcept;

// True when process `pid` holds the slot's lock on the given side.
bool SharedSlotHeldBy(const void* slot, int32_t pid, bool exclusive) noexcept;

}  // namespace corvane::vantor
