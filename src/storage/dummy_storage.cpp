/*
 * Imitates a file by tracking only a position and a size: writes advance both without looking at
 * the data, and seeks move within the size reached so far.
 */
#include "storage/dummy_storage.h"

#include <algorithm>
#include <limits>

namespace corvane::vantor {

// Reports how many bytes remain after the position; the buffer is not filled and the position does
// not move.
KRDStatus DummyStorage::Read(void*, uint64_t size, uint64_t* bytes_read) {
  const uint64_t left = static_cast<uint64_t>(std::max<int64_t>(size_ - position_, 0));
  const uint64_t n = std::min(size, left);
  if (bytes_read) *bytes_read = n;
  return n == size ? KRD_OK : KRD_NO_MORE_DATA;
}

KRDStatus DummyStorage::Write(const void*, uint64_t size, uint64_t* bytes_written) {
  if (bytes_written) *bytes_written = size;
  // The position stops at the 64-bit maximum instead of overflowing, though the full size is still
  // reported as written.
  const uint64_t room = static_cast<uint64_t>(std::numeric_limits<int64_t>::max() - position_);
  position_ += static_cast<int64_t>(std::min(size, room));
  size_ = std::max(size_, position_);
  return KRD_OK;
}

KRDStatus DummyStorage::Seek(int32_t offset, int32_t origin, int32_t* new_position) {
  int64_t target;
  switch (origin) {
    case KRD_SEEK_BEGIN:
      target = offset;
      break;
    case KRD_SEEK_CURRENT:
      target = position_ + offset;
      break;
    case KRD_SEEK_END:
      target = size_ + offset;
      break;
    default:
      return KRD_INVALID_PARAMS;
  }
  if (target < 0 || target > size_ || target > std::numeric_limits<int32_t>::max()) {
    return KRD_INVALID_SEEK;
  }
  position_ = target;
  if (new_position) *new_position = static_cast<int32_t>(position_);
  return KRD_OK;
}

}  // namespace corvane::vantor
