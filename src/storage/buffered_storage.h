// A storage that batches the small sequential reads and writes of a caller
// into large accesses of the storage beneath it. Reads are served from a
// read-ahead window; writes collect in a buffer that goes down when it fills,
// on a non-contiguous access, on Seek, Flush, Resize, or destruction. A write
// failure of the lower storage is therefore reported by the call that moves
// the buffer down (always by Flush).
#pragma once

#include <cstdint>
#include <vector>

#include "storage/krd_storage.h"

namespace corvane::vantor {

enum : uint32_t { KRD_STORAGE_TYPE_BUFFERED = 0x200003 };

class BufferedStorage final : public KRDStorage {
 public:
  static constexpr size_t kDefaultBufferSize = 256 * 1024;

  explicit BufferedStorage(KRDStorage* lower, size_t buffer_size = kDefaultBufferSize);
  ~BufferedStorage() override;

  KRDStatus Read(void* buffer, uint64_t size, uint64_t* bytes_read) override;
  KRDStatus Read(void* buffer, uint64_t size, uint64_t offset, uint64_t* bytes_read) override;
  KRDStatus Write(const void* buffer, uint64_t size, uint64_t* bytes_written) override;
  KRDStatus Write(const void* buffer, uint64_t size, uint64_t offset,
                  uint64_t* bytes_written) override;
  // Moves pending writes down, then flushes the lower storage.
  KRDStatus Flush() override;
  // Moves pending writes down without flushing the lower storage.
  KRDStatus FlushBuffer() { return Drain(); }
  // Room for the next `size` bytes at the current position, to be filled by
  // the caller before the next access, when they fit behind pending writes;
  // they count as written. Null, with nothing done, otherwise: Write then
  // takes them.
  uint8_t* WriteInPlace(size_t size);
  KRDStatus Seek(int32_t offset, int32_t origin, int32_t* new_position) override;
  uint64_t GetSize() override;
  KRDStatus Resize(uint64_t new_size) override;
  KRDStatus Clone(KRDRef<KRDStorage>*) override { return KRD_NOT_SUPPORT_ERROR; }
  uint32_t GetType() override { return KRD_STORAGE_TYPE_BUFFERED; }
  void GetLowerStorage(KRDRef<KRDStorage>* out) override;
  int32_t GetMode() override;

 private:
  // Writes the pending bytes to the lower storage.
  KRDStatus Drain();
  uint64_t BufferEnd() const { return buffer_offset_ + buffer_length_; }

  KRDRef<KRDStorage> lower_;
  std::vector<uint8_t> buffer_;
  uint64_t buffer_offset_ = 0;  // offset of buffer_[0] in the lower storage
  size_t buffer_length_ = 0;    // valid (read) or pending (write) bytes
  bool dirty_ = false;          // buffer_ holds pending writes
  uint64_t position_ = 0;
};

}  // namespace corvane::vantor
