// A storage wrapper that keeps a running CRC-32 over everything read or
// written through it in one unbroken sequence, and can store every byte
// inverted (complemented) in the lower storage.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "storage/krd_storage.h"

namespace corvane::vantor {

class CCNamedLog;

// The CRC-32 register (reflected polynomial 0xEDB88320, starting value as
// given, no final complement) advanced over `size` bytes.
uint32_t ChecksumUpdate(uint32_t crc, const void* data, size_t size);

class StorageChecksumHelper final : public KRDStorage {
 public:
  // Inverted writes go down to the lower storage in chunks of this size.
  static constexpr size_t kBufferSize = 64 * 1024;
  // Small pieces are gathered up to this size before they are summed.
  static constexpr size_t kPendingSize = 4096;

  // Logs refused and failed writes to `log` (may be null: no log), which
  // must outlive the helper.
  StorageChecksumHelper(KRDStorage* lower, bool invert, const CCNamedLog* log = nullptr);
  ~StorageChecksumHelper() override;

  // Makes in-sequence reads take the lower storage's bytes in runs of
  // `bytes` (0: off, the default) and hand them out from memory. The checksum
  // still covers exactly the bytes handed out. While reading ahead the lower
  // storage's own position runs ahead of the helper's; the helper puts it back
  // before any other access through it, and the lower storage must not be
  // used by anyone else meanwhile.
  void SetReadAhead(size_t bytes);
  // While reading ahead: the next `size` bytes of the sequence as Read would
  // give them, left in the window instead of copied out (valid until the next
  // access through the helper), and counted as read. Null, with nothing
  // done, when they are not all in the window; Read then gets them.
  const uint8_t* ReadInPlace(size_t size);

  // Restarts the checksum at the lower storage's current position.
  void Reset();
  // Adds bytes that bypassed the helper (such as a file header) to the checksum.
  void UpdateChecksum(const void* data, size_t size);
  // The checksum, or 0 once the sequence was broken.
  uint32_t GetChecksum() const;
  bool IsSequenceBroken() const { return sequence_start_ == -1; }

  KRDStatus Read(void* buffer, uint64_t size, uint64_t* bytes_read) override;
  KRDStatus Read(void* buffer, uint64_t size, uint64_t offset, uint64_t* bytes_read) override;
  KRDStatus Write(const void* buffer, uint64_t size, uint64_t* bytes_written) override;
  KRDStatus Write(const void* buffer, uint64_t size, uint64_t offset,
                  uint64_t* bytes_written) override;
  KRDStatus Flush() override;
  KRDStatus Seek(int32_t offset, int32_t origin, int32_t* new_position) override;
  uint64_t GetSize() override;
  KRDStatus Resize(uint64_t new_size) override;
  KRDStatus Clone(KRDRef<KRDStorage>* out) override;
  uint32_t GetType() override { return KRD_STORAGE_TYPE_CHECKSUM_HELPER; }
  void GetLowerStorage(KRDRef<KRDStorage>* out) override;
  int32_t GetMode() override;

 private:
  // The lower storage's current position, or -1 when it cannot be had.
  int64_t LowerPosition();
  // Adds bytes to the checksum. Small pieces are gathered and summed in
  // larger runs, which is several times faster than summing each piece.
  void Sum(const uint8_t* data, size_t size);
  void SumPending() const;
  void BreakSequence();
  // Read-ahead: serves an in-sequence read from the window.
  KRDStatus ReadAhead(uint8_t* out, uint64_t size, uint64_t* bytes_read);
  // Adds the bytes handed out of the window so far to the checksum.
  void SumWindow() const;
  // Ends the window and moves the lower storage back to the helper's position.
  void Settle();
  // An empty window at the helper's position.
  void CollapseWindow() { window_start_ = window_end_ = summed_to_ = position_; }
  bool WindowActive() const { return read_ahead_ != 0 && window_end_ != position_; }
  // Reads at the lower storage's current position, without the window.
  KRDStatus ReadThrough(void* buffer, uint64_t size, uint64_t offset, uint64_t* bytes_read);

  const CCNamedLog* log_;
  KRDRef<KRDStorage> lower_;
  mutable uint32_t checksum_ = 0;
  int32_t sequence_start_ = 0;
  int32_t position_ = 0;
  std::array<uint8_t, kBufferSize> buffer_{};
  bool invert_;
  // Bytes added to the sequence but not yet summed into checksum_.
  mutable std::array<uint8_t, kPendingSize> pending_{};
  mutable size_t pending_length_ = 0;
  // Read-ahead window: window_[0, window_end_ - window_start_) holds the
  // (already uncomplemented) lower bytes from window_start_; the lower storage
  // stands at window_end_ and position_ lies in between.
  size_t read_ahead_ = 0;
  std::vector<uint8_t> window_;
  int64_t window_start_ = 0;
  int64_t window_end_ = 0;
  mutable int64_t summed_to_ = 0;  // handed-out bytes before this are summed
};

class CStorageChecksumHelperFactoryImpl {
 public:
  virtual ~CStorageChecksumHelperFactoryImpl() = default;
  // Creates a helper on `lower`; `*out` is replaced by it. KRD_OK.
  virtual KRDStatus CreateChecksumHelper(KRDStorage* lower, int32_t invert,
                                         KRDRef<StorageChecksumHelper>* out,
                                         const CCNamedLog* log = nullptr);
};

}  // namespace corvane::vantor
