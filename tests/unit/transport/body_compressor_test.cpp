/*
 * Compares the compressor with zlib itself: for the same body its output must equal that of
 * compress2 byte for byte, and must inflate to the body again. The other concern is the output
 * buffer, whose capacity follows the worst-case bound, grows in steps of 4096 and is kept between
 * bodies until it is released. Sample makes repeatable bodies, Reference gives the expected bytes
 * and Inflate does the way back. The last test covers the free function, where the caller keeps
 * the buffer and its capacity.
 */
#include "transport/body_compressor.h"

#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

namespace corvane::vantor {
namespace {

// compressBound gives room for the worst case; compress2 then lowers `len` to the bytes really
// written.
std::vector<uint8_t> Reference(const std::vector<uint8_t>& input) {
  uLongf len = compressBound(input.size());
  std::vector<uint8_t> out(len);
  EXPECT_EQ(compress2(out.data(), &len, input.data(), input.size(), Z_DEFAULT_COMPRESSION), Z_OK);
  out.resize(len);
  return out;
}

std::vector<uint8_t> Inflate(const uint8_t* data, size_t len, size_t expected) {
  // The 16 spare bytes let a slightly too long result show up as a wrong size, and keep the buffer
  // from being empty when nothing is expected.
  std::vector<uint8_t> out(expected + 16);
  uLongf out_len = out.size();
  EXPECT_EQ(uncompress(out.data(), &out_len, data, len), Z_OK);
  out.resize(out_len);
  return out;
}

std::vector<uint8_t> Sample(size_t size, unsigned seed, bool compressible) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(size);
  for (size_t i = 0; i < size; ++i) {
    // The compressible form repeats an 18-character phrase and flips the lowest bit of about one
    // byte in three, so it shrinks without being trivial.
    v[i] = compressible ? static_cast<uint8_t>("vantor query body "[i % 18] ^ (rng() % 3 == 0))
                        : static_cast<uint8_t>(rng());
  }
  return v;
}

// Sizes whose worst-case bound is exactly 4096 and one byte more.
constexpr int32_t kBound4096 = 4083;
// For bodies this small the bound is the size plus 13: 4083 + 13 = 4096 and 4084 + 13 = 4097.
constexpr int32_t kBound4097 = 4084;

TEST(BodyCompressorTest, GrowthRuleTable) {
  // Stops here if the zlib in use has another bound, as the sizes below would then miss the edge
  // they aim at.
  ASSERT_EQ(compressBound(kBound4096), 4096u);
  ASSERT_EQ(compressBound(kBound4097), 4097u);
  // Steps of 4096 are added to the start until the bound fits; they are not rounded to a multiple.
  // From 100, a bound of 5000 takes two steps: 100 + 8192 = 8292. A bound that already fits
  // changes nothing, and one above the int32_t maximum gives -1.
  struct Case {
    int32_t start;
    uint64_t bound;
    int64_t expected;
  } cases[] = {
      {0, 14, 4096},      {0, 4096, 4096},    {0, 4097, 8192},
      {4096, 4096, 4096}, {4096, 4097, 8192}, {8192, 20000, 20480},
      {100, 5000, 8292},  {0, 0, 0},          {0, 0x7FFFFFFFull + 1, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GrownCompressionCapacity(c.start, c.bound), c.expected)
        << "start " << c.start << " bound " << c.bound;
  }
}

TEST(BodyCompressorTest, FreshBufferSizesFollowTheBound) {
  struct Case {
    int32_t body;
    int32_t capacity;
  } cases[] = {{1, 4096}, {0, 4096}, {kBound4096, 4096}, {kBound4097, 8192}, {100000, 102400}};
  for (const Case& c : cases) {
    BodyCompressor compressor;
    // The capacity depends on the bound of the body's size, not on how well it compresses. For
    // 100000 bytes the bound is 100043, which needs 25 steps, 102400.
    const auto body = Sample(static_cast<size_t>(c.body), 7, false);
    int32_t out = -1;
    ASSERT_TRUE(compressor.Compress(body.data(), c.body, out, nullptr)) << c.body;
    EXPECT_EQ(compressor.Capacity(), c.capacity) << c.body;
    EXPECT_GT(out, 0);
  }
}

TEST(BodyCompressorTest, BufferOnlyGrowsAndIsReused) {
  BodyCompressor compressor;
  int32_t out = 0;
  const auto big = Sample(10000, 1, false);
  ASSERT_TRUE(compressor.Compress(big.data(), 10000, out, nullptr));
  const uint8_t* buffer = compressor.Buffer();
  // The bound for 10000 bytes is 10015, so three steps of 4096 are needed.
  EXPECT_EQ(compressor.Capacity(), 12288);
  const auto small = Sample(10, 2, true);
  ASSERT_TRUE(compressor.Compress(small.data(), 10, out, nullptr));
  EXPECT_EQ(compressor.Buffer(), buffer);  // no new allocation
  EXPECT_EQ(compressor.Capacity(), 12288);
  // Releasing drops the buffer but leaves the compressor usable: the next body starts again from
  // capacity 0 and gets 4096, not the earlier 12288.
  compressor.ReleaseBuffer();
  EXPECT_EQ(compressor.Capacity(), 0);
  EXPECT_EQ(compressor.Buffer(), nullptr);
  ASSERT_TRUE(compressor.Compress(small.data(), 10, out, nullptr));
  EXPECT_EQ(compressor.Capacity(), 4096);
}

// The reused stream must give exactly compress2's bytes, body after body, in
// any order of sizes and contents.
TEST(BodyCompressorTest, ReusedStreamMatchesCompress2) {
  BodyCompressor compressor;
  // Large bodies are followed by tiny and empty ones, so anything left in the stream or the buffer
  // from the body before would show.
  const size_t sizes[] = {0, 1, 17, 4083, 4084, 65536, 3, 300000, 0, 999};
  unsigned seed = 11;
  for (size_t size : sizes) {
    for (bool compressible : {true, false}) {
      const auto body = Sample(size, seed++, compressible);
      int32_t out = 0;
      ASSERT_TRUE(compressor.Compress(body.data(), static_cast<int32_t>(size), out, nullptr));
      const auto expected = Reference(body);
      ASSERT_EQ(static_cast<size_t>(out), expected.size()) << size;
      EXPECT_EQ(0, std::memcmp(compressor.Buffer(), expected.data(), expected.size())) << size;
      EXPECT_EQ(Inflate(compressor.Buffer(), out, size), body);
    }
  }
}

TEST(BodyCompressorTest, EmptyInputIsAZlibStreamOfNothing) {
  BodyCompressor compressor;
  int32_t out = 0;
  const uint8_t none = 0;
  ASSERT_TRUE(compressor.Compress(&none, 0, out, nullptr));
  const uint8_t expected[] = {0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01};
  // Even an empty body produces output, so success never means a length of 0 here.
  ASSERT_EQ(out, 8);
  EXPECT_EQ(0, std::memcmp(compressor.Buffer(), expected, sizeof(expected)));
}

TEST(BodyCompressorTest, RejectsBadArguments) {
  BodyCompressor compressor;
  int32_t out = 123;
  const uint8_t byte = 1;
  EXPECT_FALSE(compressor.Compress(&byte, -1, out, nullptr));
  EXPECT_FALSE(compressor.Compress(nullptr, 5, out, nullptr));
  // A refused call leaves the caller's length as it was and allocates no buffer.
  EXPECT_EQ(out, 123);
  EXPECT_EQ(compressor.Capacity(), 0);
}

// The free function serves callers with their own buffer (one stream per
// thread); concurrent threads must not disturb each other.
TEST(BodyCompressorTest, FreeFunctionWithCallerBufferAcrossThreads) {
  std::vector<std::thread> threads;
  // One counter per thread, so no two threads write the same element.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    // `t` is captured by value because the loop changes it while the threads run.
    threads.emplace_back([t, &failures] {
      std::unique_ptr<uint8_t[]> buffer;
      // The null buffer and capacity 0 belong together; both are passed to each call and updated
      // by it, so the buffer is reused over the 40 bodies.
      int32_t capacity = 0;
      for (int i = 0; i < 40; ++i) {
        const auto body = Sample(static_cast<size_t>(100 + 997 * i), 1000u * t + i, i % 2 == 0);
        int32_t out = 0;
        if (!Compress(body.data(), static_cast<int32_t>(body.size()), buffer, capacity, out,
                      nullptr)) {
          ++failures[t];
          continue;
        }
        const auto expected = Reference(body);
        // Starting from 0 and growing by 4096 at a time, the capacity must remain a multiple of
        // 4096.
        if (static_cast<size_t>(out) != expected.size() ||
            std::memcmp(buffer.get(), expected.data(), expected.size()) != 0 ||
            capacity % 4096 != 0) {
          ++failures[t];
        }
      }
    });
  }
  // The counters are read only after all threads have ended.
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
}  // namespace corvane::vantor
