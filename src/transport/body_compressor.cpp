/*
 * Turns a whole body into one zlib stream with a single deflate call, into a buffer sized
 * beforehand for the worst case. The free Compress functions and BodyCompressor::Compress all end
 * in the overload that takes a stream: it grows the caller's buffer if needed, then runs
 * DeflateStream::Deflate. The stream's state and the buffer outlive a call, so a later body of
 * similar size needs no new allocation.
 */
#include "transport/body_compressor.h"

#include <limits>

#include <zlib.h>

#include "platform/thread_kept.h"

namespace corvane::vantor {

namespace {
constexpr int32_t kCompressionGrowStep = 4096;
}  // namespace

struct DeflateStream::State {
  z_stream strm{};
  bool ready = false;  // deflateInit succeeded
  bool dirty = false;  // used since the last reset
};

DeflateStream::DeflateStream() : state_(std::make_unique<State>()) {}

DeflateStream::~DeflateStream() {
  if (state_ && state_->ready) deflateEnd(&state_->strm);
}

bool DeflateStream::Deflate(const void* source, uint64_t length, uint8_t* dest, uint64_t capacity,
                            uint64_t* produced) {
  if (!produced || !dest || (!source && length != 0)) return false;
  if (length > std::numeric_limits<uInt>::max() || capacity > std::numeric_limits<uInt>::max()) {
    return false;
  }
  State& s = *state_;
  if (!s.ready) {
    // Same parameters as compress2 at the default level: window 15, memLevel 8.
    if (deflateInit(&s.strm, Z_DEFAULT_COMPRESSION) != Z_OK) return false;
    s.ready = true;
    s.dirty = false;
  } else if (s.dirty) {
    if (deflateReset(&s.strm) != Z_OK) {
      // A stream that cannot be reset is given up; with `ready` false the next call sets up a new
      // one and the destructor does not end it twice.
      deflateEnd(&s.strm);
      s.ready = false;
      return false;
    }
  }
  // Set before deflate runs, so that a failed attempt is also followed by a reset.
  s.dirty = true;
  // Stands in for a null source, which is accepted only with length 0; avail_in is then 0 and the
  // byte is not read.
  static const Bytef kEmpty = 0;
  s.strm.next_in =
      source ? static_cast<Bytef*>(const_cast<void*>(source)) : const_cast<Bytef*>(&kEmpty);
  s.strm.avail_in = static_cast<uInt>(length);
  s.strm.next_out = dest;
  s.strm.avail_out = static_cast<uInt>(capacity);
  const int rc = deflate(&s.strm, Z_FINISH);
  // Z_FINISH must complete in this one call. Z_OK here means the output ran out of room, which
  // counts as failure and leaves *produced untouched.
  if (rc != Z_STREAM_END) return false;
  *produced = s.strm.total_out;
  return true;
}

int64_t GrownCompressionCapacity(int32_t capacity, uint64_t bound) {
  int64_t cap = capacity < 0 ? 0 : capacity;
  if (static_cast<uint64_t>(cap) >= bound) return cap;
  // Rounds the shortfall up to whole steps: capacity 4096 and bound 10000 lack 5904, which makes 2
  // steps and a result of 12288.
  const uint64_t steps =
      (bound - static_cast<uint64_t>(cap) + kCompressionGrowStep - 1) / kCompressionGrowStep;
  const uint64_t grown = static_cast<uint64_t>(cap) + steps * kCompressionGrowStep;
  if (grown > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return -1;
  return static_cast<int64_t>(grown);
}

bool Compress(DeflateStream& stream, const void* source, int32_t sourceLength,
              std::unique_ptr<uint8_t[]>& buffer, int32_t& capacity, int32_t& compressedLength,
              const CCNamedLog* logger) {
  if (sourceLength < 0 || (!source && sourceLength != 0)) return false;
  const uint64_t bound = compressBound(static_cast<uLong>(sourceLength));
  // A null buffer counts as capacity 0, whatever `capacity` holds. The old contents are not copied
  // on growth, since each call writes its output from the start.
  if (!buffer || capacity < 0 || static_cast<uint64_t>(capacity) < bound) {
    const int64_t grown = GrownCompressionCapacity(buffer ? capacity : 0, bound);
    if (grown < 0) return false;
    // make_unique value-initialises: the new buffer starts zero-filled.
    buffer.reset();
    buffer = std::make_unique<uint8_t[]>(static_cast<size_t>(grown));
    capacity = static_cast<int32_t>(grown);
  }
  uint64_t produced = 0;
  if (!stream.Deflate(source, static_cast<uint64_t>(sourceLength), buffer.get(),
                      static_cast<uint64_t>(capacity), &produced)) {
    return false;
  }
  // The cast cannot overflow: the output fits in `capacity`, itself an int32_t.
  compressedLength = static_cast<int32_t>(produced);
  VT_LOG(logger, VT_DEBUG, "Successfully compressed size in Compress: {0}", compressedLength);
  return true;
}

bool Compress(const void* source, int32_t sourceLength, std::unique_ptr<uint8_t[]>& buffer,
              int32_t& capacity, int32_t& compressedLength, const CCNamedLog* logger) {
  // The thread's kept stream; late in the thread's end, one of this call's own.
  if (DeflateStream* kept = ThreadKept<DeflateStream>::Get()) {
    return Compress(*kept, source, sourceLength, buffer, capacity, compressedLength, logger);
  }
  DeflateStream own;
  return Compress(own, source, sourceLength, buffer, capacity, compressedLength, logger);
}

bool BodyCompressor::Compress(const void* source, int32_t sourceLength, int32_t& compressedLength,
                              const CCNamedLog* logger) {
  // The qualified name is needed because the member Compress hides the free functions.
  return corvane::vantor::Compress(stream_, source, sourceLength, buffer_, capacity_,
                                   compressedLength, logger);
}

void BodyCompressor::ReleaseBuffer() noexcept {
  buffer_.reset();
  capacity_ = 0;
}

}  // namespace corvane::vantor
