// Reading a named shared-memory object as an outside monitor does: mapped
// read-only, whoever owns it. Reading is not using: the library's own rule
// for blocks it writes (only its own user's or root's, see shared_memory.h)
// does not apply here, and the owner is told instead.
#pragma once

#include <cstddef>
#include <string>
#include <system_error>

namespace corvane::vantor {

class SharedMemoryReader {
 public:
  SharedMemoryReader() = default;
  ~SharedMemoryReader() { Close(); }
  SharedMemoryReader(const SharedMemoryReader&) = delete;
  SharedMemoryReader& operator=(const SharedMemoryReader&) = delete;

  // Opens the existing object `name` (no slash) for reading, never through a
  // link, and maps its first `size` bytes read-only. Errors: the OS's (no
  // such object, no permission), std::errc::invalid_argument for something
  // other than a shared-memory object under the name, std::errc::
  // message_size for an object smaller than `size`. Nothing stays open on
  // failure.
  std::error_code Open(const std::string& name, std::size_t size);
  void Close() noexcept;

  const void* data() const noexcept { return data_; }
  // The account that owns the object: its name, or its number when the
  // system has no name for it. Empty while nothing is open.
  const std::string& owner() const noexcept { return owner_; }
  // True when the object belongs to this process's effective user or to
  // root: one the library of this process would use (and write).
  bool owned_by_this_user_or_root() const noexcept { return ours_; }

 private:
  const void* data_ = nullptr;
  std::size_t size_ = 0;
  std::string owner_;
  bool ours_ = false;
};

}  // namespace corvane::vantor
