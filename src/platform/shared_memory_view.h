// A read-only view of an existing named shared-memory block, as an outside
// monitor maps it (the vantor tool's counters command): nothing is created,
// sized or locked. The block is read only when it is the effective user's
// own or root's (Linux: a regular POSIX shared-memory object of that owner;
// Windows: a file mapping whose owner is the user, SYSTEM or the
// Administrators group).
#pragma once

#include <cstddef>
#include <string>
#include <system_error>

namespace corvane::vantor {

enum class SharedMemoryViewOpen {
  kOpened,   // mapped read-only
  kNotOurs,  // something else, or another user's block, has the name
  kFailed,   // missing or unreadable (see error: no such file when missing)
};

class SharedMemoryView {
 public:
  SharedMemoryView() = default;
  ~SharedMemoryView() { Close(); }
  SharedMemoryView(const SharedMemoryView&) = delete;
  SharedMemoryView& operator=(const SharedMemoryView&) = delete;

  // Maps the first `size` bytes of the block called `name` (no slash; the
  // name the library gives SharedMemoryBlock::Open). A block shorter than
  // `size` is kFailed.
  SharedMemoryViewOpen Open(const std::string& name, std::size_t size, std::error_code* error);
  void Close() noexcept;

  const void* data() const noexcept { return data_; }

 private:
  const void* data_ = nullptr;
  std::size_t size_ = 0;
  void* mapping_ = nullptr;  // the file mapping's handle (Windows)
};

}  // namespace corvane::vantor
