/*
 * Passes reads and writes on to a lower storage while keeping a running CRC-32 of the plain bytes,
 * which it can invert on the way to and from that storage. The sum covers one contiguous run that
 * Reset starts at the lower storage's position; a jump or a failed transfer ends the run, and
 * GetChecksum then gives 0 until the next Reset. With read-ahead on, the lower storage stands
 * ahead of the caller and consumed bytes are summed late. Settle catches up on both, so it comes
 * before whatever touches the lower storage outside the window.
 */
#include "storage/storage_checksum_helper.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <zlib.h>

#include "logging/log.h"

namespace corvane::vantor {

// The result of one call is the input of the next, so pieces summed in order give the same value
// as one call over all of them. Starting from 0 the register really is 0, so leading zero bytes
// leave it at 0, unlike with zlib's own crc32.
uint32_t ChecksumUpdate(uint32_t crc, const void* data, size_t size) {
  // zlib complements the register on entry and on exit; undo both.
  if (size == 0) return crc;
  return ~static_cast<uint32_t>(
      crc32_z(static_cast<uLong>(~crc), static_cast<const Bytef*>(data), size));
}

namespace {

// dst[i] = ~src[i], a word at a time; dst may equal src.
void InvertBytes(uint8_t* dst, const uint8_t* src, size_t size) {
  size_t i = 0;
  // Copying through a local word allows unaligned addresses. 20 bytes take two words here and four
  // single bytes below.
  for (; i + sizeof(uint64_t) <= size; i += sizeof(uint64_t)) {
    uint64_t word;
    std::memcpy(&word, src + i, sizeof word);
    word = ~word;
    std::memcpy(dst + i, &word, sizeof word);
  }
  for (; i < size; ++i) dst[i] = static_cast<uint8_t>(~src[i]);
}

}  // namespace

// Holds its own reference on the lower storage. A null one is accepted; later calls answer it with
// KRD_NOT_INITIALIZED or 0.
StorageChecksumHelper::StorageChecksumHelper(KRDStorage* lower, bool invert, const CCNamedLog* log)
    : log_(log), lower_(lower), invert_(invert) {}

// Leaves the lower storage where the caller stopped reading, not at the end of the read-ahead.
StorageChecksumHelper::~StorageChecksumHelper() { Settle(); }

void StorageChecksumHelper::SetReadAhead(size_t bytes) {
  // Must come before the window is replaced, as consumed bytes not yet summed exist only there.
  Settle();
  read_ahead_ = std::min<size_t>(bytes, std::numeric_limits<int32_t>::max());
  window_.assign(read_ahead_, 0);
  window_.shrink_to_fit();
  CollapseWindow();
}

// Hands out already inverted bytes without a copy, valid until the window is refilled or resized.
// With a window over 100 to 164 and the position at 120, a request for 40 returns window byte 20
// and moves to 160; a further 10 gets null, with nothing changed, and has to go through Read.
const uint8_t* StorageChecksumHelper::ReadInPlace(size_t size) {
  if (read_ahead_ == 0 || sequence_start_ == -1 || size == 0 ||
      size > static_cast<uint64_t>(window_end_ - position_)) {
    return nullptr;
  }
  const uint8_t* bytes = window_.data() + (position_ - window_start_);
  position_ += static_cast<int32_t>(size);
  return bytes;
}

void StorageChecksumHelper::SumWindow() const {
  // Without a running sequence, consumed bytes are marked as summed but do not enter the checksum.
  if (sequence_start_ == -1) {
    summed_to_ = position_;
    return;
  }
  if (position_ <= summed_to_) return;
  // Pending bytes came earlier in the run, and a CRC depends on order.
  SumPending();
  checksum_ = ChecksumUpdate(checksum_, window_.data() + (summed_to_ - window_start_),
                             static_cast<size_t>(position_ - summed_to_));
  summed_to_ = position_;
}

void StorageChecksumHelper::Settle() {
  if (read_ahead_ == 0) return;
  SumWindow();
  // Only a lower storage still where the window left it is moved back.
  if (window_end_ != position_ && LowerPosition() == window_end_) {
    // With a window over 100 to 164 and the caller at 120, the lower storage stands at 164 and
    // goes back to 120.
    lower_->Seek(position_, KRD_SEEK_BEGIN, nullptr);
  }
  CollapseWindow();
}

// Seeking by zero asks for the position without moving. -1 means there is no storage or it could
// not tell.
int64_t StorageChecksumHelper::LowerPosition() {
  int32_t position = 0;
  if (!lower_ || lower_->Seek(0, KRD_SEEK_CURRENT, &position) != KRD_OK) return -1;
  return position;
}

void StorageChecksumHelper::Reset() {
  // Comes first so that the position read next is the caller's, not the end of the window.
  Settle();
  const int64_t position = LowerPosition();
  position_ = static_cast<int32_t>(std::max<int64_t>(position, 0));
  // Keeps the -1 that the line above clamps away: it marks that no sequence is running.
  sequence_start_ = static_cast<int32_t>(position);
  checksum_ = 0;
  pending_length_ = 0;
  CollapseWindow();
}

void StorageChecksumHelper::UpdateChecksum(const void* data, size_t size) {
  Sum(static_cast<const uint8_t*>(data), size);
}

uint32_t StorageChecksumHelper::GetChecksum() const {
  if (sequence_start_ == -1) return 0;
  SumWindow();
  // SumWindow returns early when the window holds nothing new, so pending bytes may still be
  // waiting.
  SumPending();
  return checksum_;
}

void StorageChecksumHelper::Sum(const uint8_t* data, size_t size) {
  // Small pieces are gathered to save CRC calls. If the buffer held 64 bytes with 50 waiting, a
  // piece of 20 would have the 50 summed first and then start the buffer anew.
  if (pending_length_ + size > pending_.size()) SumPending();
  // Nothing older can be waiting here: a piece this large either forced the sum above or found the
  // buffer empty.
  if (size >= pending_.size()) {
    checksum_ = ChecksumUpdate(checksum_, data, size);
    return;
  }
  std::memcpy(pending_.data() + pending_length_, data, size);
  pending_length_ += size;
}

void StorageChecksumHelper::SumPending() const {
  checksum_ = ChecksumUpdate(checksum_, pending_.data(), pending_length_);
  pending_length_ = 0;
}

void StorageChecksumHelper::BreakSequence() {
  sequence_start_ = -1;
  // Pending bytes are dropped because no checksum of this run will be reported.
  pending_length_ = 0;
}

KRDStatus StorageChecksumHelper::Read(void* buffer, uint64_t size, uint64_t* bytes_read) {
  return Read(buffer, size, static_cast<uint64_t>(position_), bytes_read);
}

KRDStatus StorageChecksumHelper::Read(void* buffer, uint64_t size, uint64_t offset,
                                      uint64_t* bytes_read) {
  if (bytes_read) *bytes_read = 0;
  if (!lower_) return KRD_NOT_INITIALIZED;
  if (read_ahead_ != 0) {
    // Only a read that continues a running sequence may use the window; for others it is given
    // back first.
    if (sequence_start_ != -1 && offset == static_cast<uint64_t>(position_)) {
      return ReadAhead(static_cast<uint8_t*>(buffer), size, bytes_read);
    }
    Settle();
  }
  return ReadThrough(buffer, size, offset, bytes_read);
}

KRDStatus StorageChecksumHelper::ReadAhead(uint8_t* out, uint64_t size, uint64_t* bytes_read) {
  if (size != 0 && size <= static_cast<uint64_t>(window_end_ - position_)) {
    // The common case: the bytes are in the window.
    std::memcpy(out, window_.data() + (position_ - window_start_), static_cast<size_t>(size));
    position_ += static_cast<int32_t>(size);
    if (bytes_read) *bytes_read = size;
    return KRD_OK;
  }
  // The window can be extended only while the lower storage still stands at its end. The case
  // above needs no such check, as its bytes are already here.
  if (LowerPosition() != window_end_) {
    // Someone moved the lower storage: read as without a window.
    SumWindow();
    CollapseWindow();
    return ReadThrough(out, size, static_cast<uint64_t>(position_), bytes_read);
  }
  const int32_t start = position_;
  uint64_t done = 0;
  KRDStatus rc = KRD_OK;
  // With a read-ahead of 64 and 10 bytes left, a read of 50 copies 10, refills, copies 40 and
  // leaves 24. A read of 100 copies 10 and fetches the other 90 directly.
  while (done < size) {
    const int64_t available = window_end_ - position_;
    if (available > 0) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(available, size - done));
      std::memcpy(out + done, window_.data() + (position_ - window_start_), n);
      done += n;
      position_ += static_cast<int32_t>(n);
      continue;
    }
    // The window is used up: sum it and take the next run, or read a large
    // remainder straight into the caller's buffer.
    SumWindow();
    CollapseWindow();
    const uint64_t want = size - done;
    const bool direct = want >= read_ahead_;
    uint8_t* target = direct ? out + done : window_.data();
    uint64_t got = 0;
    rc = lower_->Read(target, direct ? want : read_ahead_, &got);
    // Inverted on arrival, so the window, the caller and the checksum all get plain bytes.
    if (invert_) InvertBytes(target, target, static_cast<size_t>(got));
    window_end_ += static_cast<int64_t>(got);
    if (direct) {
      Sum(target, static_cast<size_t>(got));
      done += got;
      position_ += static_cast<int32_t>(got);
      CollapseWindow();
      break;
    }
    if (rc == KRD_NO_MORE_DATA) rc = KRD_OK;  // the window simply ends at the end
    // Stopping on zero bytes keeps the loop from repeating forever at the end of the storage.
    if (rc != KRD_OK || got == 0) break;
  }
  if (bytes_read) *bytes_read = done;
  if (rc == KRD_OK && done == size) return KRD_OK;
  if (rc == KRD_OK) rc = KRD_NO_MORE_DATA;
  // As without a window: the bytes of a failed read come back as stored, the
  // lower storage stands after them, and the sequence ends.
  if (invert_) InvertBytes(out, out, static_cast<size_t>(done));
  // Has to run while the position is still behind the delivered bytes. If 30 of 50 bytes from 100
  // arrived, the lower storage ends at 130 and the position returns to 100.
  Settle();
  position_ = start;
  CollapseWindow();
  VT_LOG(log_, VT_WARN, "Read from lower storage is not succeed, checksum failed. rc={0}",
         StorageStatusText(rc));
  BreakSequence();
  return rc;
}

KRDStatus StorageChecksumHelper::ReadThrough(void* buffer, uint64_t size, uint64_t offset,
                                             uint64_t* bytes_read) {
  const int64_t lower_position = LowerPosition();
  // The offset serves only for this comparison; the read below runs at the lower storage's own
  // position.
  if (lower_position < 0 || static_cast<uint64_t>(lower_position) != offset) BreakSequence();
  uint64_t done = 0;
  const KRDStatus rc = lower_->Read(buffer, size, &done);
  if (bytes_read) *bytes_read = done;
  // A short read reported as KRD_NO_MORE_DATA lands here too: its bytes stay as stored and the
  // sequence ends.
  if (rc != KRD_OK) {
    VT_LOG(log_, VT_WARN, "Read from lower storage is not succeed, checksum failed. rc={0}",
           StorageStatusText(rc));
    BreakSequence();
    return rc;
  }
  auto* bytes = static_cast<uint8_t*>(buffer);
  if (invert_) InvertBytes(bytes, bytes, static_cast<size_t>(done));
  if (sequence_start_ != -1) {
    Sum(bytes, static_cast<size_t>(done));
    position_ = static_cast<int32_t>(position_ + done);
  }
  CollapseWindow();
  return KRD_OK;
}

KRDStatus StorageChecksumHelper::Write(const void* buffer, uint64_t size, uint64_t* bytes_written) {
  return Write(buffer, size, static_cast<uint64_t>(position_), bytes_written);
}

KRDStatus StorageChecksumHelper::Write(const void* buffer, uint64_t size, uint64_t offset,
                                       uint64_t* bytes_written) {
  if (bytes_written) *bytes_written = 0;
  if (!lower_) return KRD_NOT_INITIALIZED;
  // Brings the lower storage back from the read-ahead, so that the write lands where the caller
  // stopped reading.
  Settle();
  const int64_t lower_position = LowerPosition();
  if (lower_position < 0 || static_cast<uint64_t>(lower_position) != offset) {
    VT_LOG(log_, VT_WARN,
           "Write operation is not in sequence, checksum failed. offset={0}, last={1}",
           lower_position, position_);
    // The write still goes ahead at the lower storage's position; only the checksum is given up.
    BreakSequence();
  }
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  uint64_t total = 0;
  KRDStatus rc = KRD_OK;
  if (invert_) {
    // The caller's bytes are const, so they are inverted piecewise in a buffer of our own. The
    // total grows by what was written, so a partly accepted chunk continues at its first unwritten
    // byte.
    while (total < size) {
      const size_t chunk = static_cast<size_t>(std::min<uint64_t>(size - total, kBufferSize));
      InvertBytes(buffer_.data(), bytes + total, chunk);
      uint64_t done = 0;
      rc = lower_->Write(buffer_.data(), chunk, &done);
      total += done;
      if (rc != KRD_OK) break;
    }
  } else {
    rc = lower_->Write(buffer, size, &total);
  }
  if (bytes_written) *bytes_written = total;
  if (rc != KRD_OK) {
    VT_LOG(log_, VT_ERROR, "write failed, rc={0}", StorageStatusText(rc));
    BreakSequence();
    return rc;
  }
  if (sequence_start_ != -1) {
    // Sums the caller's bytes, not the inverted ones, so reading them back with the same setting
    // gives the same checksum.
    Sum(bytes, static_cast<size_t>(total));
    position_ = static_cast<int32_t>(position_ + total);
  }
  CollapseWindow();
  return KRD_OK;
}

KRDStatus StorageChecksumHelper::Flush() { return lower_ ? lower_->Flush() : KRD_NOT_INITIALIZED; }

KRDStatus StorageChecksumHelper::Seek(int32_t offset, int32_t origin, int32_t* new_position) {
  if (!lower_) return KRD_NOT_INITIALIZED;
  if (WindowActive()) {
    if (offset == 0 && origin == KRD_SEEK_CURRENT) {
      // Where the lower storage would stand without the window.
      if (new_position) *new_position = position_;
      return KRD_OK;
    }
    Settle();
  }
  // Moves the lower storage but not the position kept here, so unless both still agree, the next
  // read or write ends the sequence.
  return lower_->Seek(offset, origin, new_position);
}

uint64_t StorageChecksumHelper::GetSize() { return lower_ ? lower_->GetSize() : 0; }

KRDStatus StorageChecksumHelper::Resize(uint64_t new_size) {
  // Gives up bytes read ahead, which may lie beyond the new end.
  Settle();
  return lower_ ? lower_->Resize(new_size) : KRD_NOT_INITIALIZED;
}

KRDStatus StorageChecksumHelper::Clone(KRDRef<KRDStorage>* out) {
  // The result is a clone of the lower storage alone, without checksum or inversion.
  return lower_ ? lower_->Clone(out) : KRD_NOT_INITIALIZED;
}

void StorageChecksumHelper::GetLowerStorage(KRDRef<KRDStorage>* out) {
  if (out) *out = lower_;
}

int32_t StorageChecksumHelper::GetMode() { return lower_ ? lower_->GetMode() : 0; }

KRDStatus CStorageChecksumHelperFactoryImpl::CreateChecksumHelper(
    KRDStorage* lower, int32_t invert, KRDRef<StorageChecksumHelper>* out, const CCNamedLog* log) {
  if (!out) return KRD_INVALID_PARAMS;
  *out = KRDRef<StorageChecksumHelper>::Make(lower, invert != 0, log);
  return KRD_OK;
}

}  // namespace corvane::vantor
