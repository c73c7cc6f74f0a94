/*
 * Puts one memory buffer in front of another storage, used either as a read window or as a run of
 * pending writes, with dirty_ telling which. Sequential Read and Write first try a plain copy
 * within the buffer and go to the lower storage only when that does not fit. The offset overloads
 * check the offset, move the shared position_ and then run the sequential versions. Drain is the
 * step that turns pending writes back into an empty buffer, and it has to run before the lower
 * storage is read or resized.
 */
#include "storage/buffered_storage.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace corvane::vantor {

namespace {
constexpr uint64_t kMaxPosition = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
}  // namespace

// The capacity is at least 16 bytes, so a requested size of 0 or 5 becomes 16.
BufferedStorage::BufferedStorage(KRDStorage* lower, size_t buffer_size)
    : lower_(lower), buffer_(std::max<size_t>(buffer_size, 16)) {}

// The status of this last Drain is lost; a caller that needs to know whether the bytes went down
// must call Flush or FlushBuffer first.
BufferedStorage::~BufferedStorage() { Drain(); }

// The buffer is emptied even if the lower write fails, so an error is returned once and the same
// bytes are not tried again.
KRDStatus BufferedStorage::Drain() {
  if (!dirty_) return KRD_OK;
  if (!lower_) return KRD_NOT_INITIALIZED;
  uint64_t done = 0;
  const KRDStatus rc = lower_->Write(buffer_.data(), buffer_length_, buffer_offset_, &done);
  dirty_ = false;
  buffer_length_ = 0;
  return rc;
}

KRDStatus BufferedStorage::Read(void* buffer, uint64_t size, uint64_t* bytes_read) {
  // position_ is compared with BufferEnd() before the subtraction, which therefore cannot wrap.
  // With a window of 50 bytes at offset 100 and position_ 120, up to 30 bytes are copied from
  // index 20.
  if (!dirty_ && position_ >= buffer_offset_ && position_ <= BufferEnd() &&
      size <= BufferEnd() - position_) {
    // The common case: the bytes are in the read window.
    std::memcpy(buffer, buffer_.data() + (position_ - buffer_offset_), static_cast<size_t>(size));
    position_ += size;
    if (bytes_read) *bytes_read = size;
    return KRD_OK;
  }
  if (bytes_read) *bytes_read = 0;
  if (!lower_) return KRD_NOT_INITIALIZED;
  // Pending writes go down first so that the lower storage can return them and its size includes
  // them.
  if (KRDStatus rc = Drain(); rc != KRD_OK) return rc;
  if (position_ > lower_->GetSize()) return KRD_INVALID_PARAMS;
  auto* out = static_cast<uint8_t*>(buffer);
  uint64_t total = 0;
  KRDStatus rc = KRD_OK;
  while (total < size) {
    // Strictly below the end: at the end itself there is nothing to copy, and the loop must refill
    // instead of spinning.
    if (position_ >= buffer_offset_ && position_ < BufferEnd()) {
      const size_t at = static_cast<size_t>(position_ - buffer_offset_);
      const size_t n = static_cast<size_t>(std::min<uint64_t>(buffer_length_ - at, size - total));
      std::memcpy(out + total, buffer_.data() + at, n);
      total += n;
      position_ += n;
      continue;
    }
    uint64_t got = 0;
    // With a capacity of 16, 4 bytes left in the window and a read of 30, 4 are copied and the
    // other 26 are read directly. The window stays valid, as it is not touched.
    if (size - total >= buffer_.size()) {
      // A large read goes straight to the lower storage.
      rc = lower_->Read(out + total, size - total, position_, &got);
      total += got;
      position_ += got;
      break;
    }
    buffer_length_ = 0;
    buffer_offset_ = position_;
    rc = lower_->Read(buffer_.data(), buffer_.size(), position_, &got);
    buffer_length_ = static_cast<size_t>(got);
    if (rc == KRD_NO_MORE_DATA) rc = KRD_OK;  // the window simply ends at the end of the file
    // got == 0 means the end was reached; without this test the loop would refill forever.
    if (rc != KRD_OK || got == 0) break;
  }
  if (bytes_read) *bytes_read = total;
  // Real errors pass through, with the bytes obtained before them already reported; a plain
  // shortfall becomes KRD_NO_MORE_DATA.
  if (rc != KRD_OK && rc != KRD_NO_MORE_DATA) return rc;
  return total == size ? KRD_OK : KRD_NO_MORE_DATA;
}

KRDStatus BufferedStorage::Read(void* buffer, uint64_t size, uint64_t offset,
                                uint64_t* bytes_read) {
  if (bytes_read) *bytes_read = 0;
  // GetSize includes pending writes, so bytes not yet sent down can be read back. A refused offset
  // leaves position_ alone.
  if (offset > GetSize()) return KRD_INVALID_PARAMS;
  position_ = offset;
  return Read(buffer, size, bytes_read);
}

KRDStatus BufferedStorage::Write(const void* buffer, uint64_t size, uint64_t* bytes_written) {
  if (dirty_ && position_ == BufferEnd() && size <= buffer_.size() - buffer_length_) {
    // The common case: appending to pending writes that still have room.
    std::memcpy(buffer_.data() + buffer_length_, buffer, static_cast<size_t>(size));
    buffer_length_ += static_cast<size_t>(size);
    position_ += size;
    if (bytes_written) *bytes_written = size;
    return KRD_OK;
  }
  if (bytes_written) *bytes_written = 0;
  if (!lower_) return KRD_NOT_INITIALIZED;
  if (position_ > GetSize()) return KRD_INVALID_PARAMS;
  if (size == 0) return KRD_OK;
  if (!dirty_) buffer_length_ = 0;  // a read window is stale once we write
  // Pending bytes must stay one contiguous run, so a write elsewhere sends them down first. Drain
  // clears dirty_, and the block below then starts a new run at position_.
  if (dirty_ && position_ != BufferEnd()) {
    if (KRDStatus rc = Drain(); rc != KRD_OK) return rc;
  }
  if (!dirty_) {
    buffer_offset_ = position_;
    buffer_length_ = 0;
  }
  const auto* in = static_cast<const uint8_t*>(buffer);
  uint64_t total = 0;
  while (total < size) {
    // With a capacity of 16, 10 bytes pending and a write of 30, 6 fill the buffer, 16 are drained
    // and the remaining 24 go straight down.
    if (buffer_length_ == buffer_.size()) {
      if (KRDStatus rc = Drain(); rc != KRD_OK) {
        if (bytes_written) *bytes_written = total;
        return rc;
      }
      buffer_offset_ = position_;
    }
    // The buffer must be empty here, or these bytes would overtake earlier ones still pending.
    if (buffer_length_ == 0 && size - total >= buffer_.size()) {
      uint64_t done = 0;
      const KRDStatus rc = lower_->Write(in + total, size - total, position_, &done);
      total += done;
      position_ += done;
      if (bytes_written) *bytes_written = total;
      return rc;
    }
    const size_t n =
        static_cast<size_t>(std::min<uint64_t>(buffer_.size() - buffer_length_, size - total));
    std::memcpy(buffer_.data() + buffer_length_, in + total, n);
    buffer_length_ += n;
    dirty_ = true;
    total += n;
    position_ += n;
  }
  if (bytes_written) *bytes_written = total;
  return KRD_OK;
}

// Works only behind writes already pending, so the first bytes of a run have to come through
// Write. With a capacity of 16 and 10 pending, a size of 6 succeeds and 7 returns null.
uint8_t* BufferedStorage::WriteInPlace(size_t size) {
  if (!dirty_ || position_ != BufferEnd() || size == 0 || size > buffer_.size() - buffer_length_) {
    return nullptr;
  }
  uint8_t* room = buffer_.data() + buffer_length_;
  buffer_length_ += size;
  position_ += size;
  return room;
}

KRDStatus BufferedStorage::Write(const void* buffer, uint64_t size, uint64_t offset,
                                 uint64_t* bytes_written) {
  if (bytes_written) *bytes_written = 0;
  if (offset > GetSize()) return KRD_INVALID_PARAMS;
  if (size == 0) return KRD_OK;  // like the native file: an empty write does not move
  position_ = offset;
  return Write(buffer, size, bytes_written);
}

KRDStatus BufferedStorage::Flush() {
  if (!lower_) return KRD_NOT_INITIALIZED;
  if (KRDStatus rc = Drain(); rc != KRD_OK) return rc;
  return lower_->Flush();
}

KRDStatus BufferedStorage::Seek(int32_t offset, int32_t origin, int32_t* new_position) {
  if (!lower_) return KRD_NOT_INITIALIZED;
  // This shortcut avoids asking the lower storage for its size. A position too large for the
  // 32-bit result falls through and ends as KRD_INVALID_SEEK.
  if (offset == 0 && origin == KRD_SEEK_CURRENT && position_ <= kMaxPosition) {
    // Asking for the position, as the checksum helper does before every access.
    if (new_position) *new_position = static_cast<int32_t>(position_);
    return KRD_OK;
  }
  const int64_t size = static_cast<int64_t>(GetSize());
  int64_t target;
  switch (origin) {
    case KRD_SEEK_BEGIN:
      target = offset;
      break;
    case KRD_SEEK_CURRENT:
      target = static_cast<int64_t>(position_) + offset;
      break;
    case KRD_SEEK_END:
      target = size + offset;
      break;
    default:
      return KRD_INVALID_PARAMS;
  }
  // The end itself is a valid target, anything beyond it is not. Only position_ changes; pending
  // writes stay buffered until a later access moves them.
  if (target < 0 || target > size || target > std::numeric_limits<int32_t>::max()) {
    return KRD_INVALID_SEEK;
  }
  position_ = static_cast<uint64_t>(target);
  if (new_position) *new_position = static_cast<int32_t>(target);
  return KRD_OK;
}

uint64_t BufferedStorage::GetSize() {
  if (!lower_) return 0;
  const uint64_t lower_size = lower_->GetSize();
  // Pending bytes may extend the file or overwrite its middle: with 100 bytes below, a run from 90
  // to 110 gives 110, one from 10 to 20 gives 100.
  return dirty_ ? std::max(lower_size, BufferEnd()) : lower_size;
}

KRDStatus BufferedStorage::Resize(uint64_t new_size) {
  if (!lower_) return KRD_NOT_INITIALIZED;
  if (KRDStatus rc = Drain(); rc != KRD_OK) return rc;
  // Drops the read window, which could hold bytes beyond the new end. position_ is not adjusted,
  // so after a shrink the caller may have to seek back.
  buffer_length_ = 0;
  return lower_->Resize(new_size);
}

// Pending writes are not visible through the returned storage until they have been drained.
void BufferedStorage::GetLowerStorage(KRDRef<KRDStorage>* out) {
  if (out) *out = lower_;
}

int32_t BufferedStorage::GetMode() { return lower_ ? lower_->GetMode() : 0; }

}  // namespace corvane::vantor
