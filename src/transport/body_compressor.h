// Request body compression: the zlib format (RFC 1950) of the whole body at
// zlib's default level, byte for byte what compress2(..., -1) produces.
//
// The output buffer grows in steps of 4096 bytes until it holds
// compressBound(sourceLength) and never shrinks, so a client that posts bodies
// of similar size allocates once. The deflate state (about 256 KiB) is set up
// once per BodyCompressor, or once per thread for the free function, and only
// reset between bodies.
#pragma once

#include <cstdint>
#include <memory>

#include "logging/log.h"

namespace corvane::vantor {

// One reusable deflate stream.
class DeflateStream {
 public:
  DeflateStream();
  ~DeflateStream();
  DeflateStream(const DeflateStream&) = delete;
  DeflateStream& operator=(const DeflateStream&) = delete;

  // Compresses `length` bytes at `source` into `dest` (room for `capacity`
  // bytes) as one complete zlib stream. True with `*produced` set; false on
  // any zlib error or when the output does not fit.
  bool Deflate(const void* source, uint64_t length, uint8_t* dest, uint64_t capacity,
               uint64_t* produced);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The capacity the growth rule gives for a worst-case size `bound`, starting
// from `capacity`: unchanged when it already fits, else raised in steps of
// 4096 until it reaches or passes `bound`. -1 when the result would not fit a
// signed 32-bit count.
int64_t GrownCompressionCapacity(int32_t capacity, uint64_t bound);

// Compresses `source` into `buffer` (capacity `capacity`), growing the buffer
// as described above; both are updated in place. Uses this thread's deflate
// stream. On success stores the compressed length, logs it at DEBUG and
// answers true; any failure answers false without a message (the caller
// decides what to send instead).
bool Compress(const void* source, int32_t sourceLength, std::unique_ptr<uint8_t[]>& buffer,
              int32_t& capacity, int32_t& compressedLength, const CCNamedLog* logger);

// The same with an explicit stream.
bool Compress(DeflateStream& stream, const void* source, int32_t sourceLength,
              std::unique_ptr<uint8_t[]>& buffer, int32_t& capacity, int32_t& compressedLength,
              const CCNamedLog* logger);

// A compression buffer together with its own stream: what one HTTP client
// keeps between queries.
class BodyCompressor {
 public:
  BodyCompressor() = default;
  BodyCompressor(const BodyCompressor&) = delete;
  BodyCompressor& operator=(const BodyCompressor&) = delete;

  bool Compress(const void* source, int32_t sourceLength, int32_t& compressedLength,
                const CCNamedLog* logger);

  const uint8_t* Buffer() const noexcept { return buffer_.get(); }
  int32_t Capacity() const noexcept { return capacity_; }
  // Frees the buffer (capacity 0); the stream stays for the next body.
  void ReleaseBuffer() noexcept;

 private:
  DeflateStream stream_;
  std::unique_ptr<uint8_t[]> buffer_;
  int32_t capacity_ = 0;
};

}  // namespace corvane::vantor
