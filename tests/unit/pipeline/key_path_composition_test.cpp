// The URL path written straight into one buffer is byte for byte the path
// the earlier composer (fmt with temporary hex texts, kept here) wrote, for
// every key version and a table of numbers and digests, called through the
// base class or as the processor's own class; and a processor made in the
// caller's frame logs through the caller's named log without a share of it.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "pipeline/key_processor_on_stack.h"
#include "support/log_capture.h"
#include "vantorlib.h"

namespace corvane::vantor::test {
namespace {

using support::LogCapture;

// A null digest gives an empty text, not forty zeros, so its place in the path stays as two
// slashes in a row or as a trailing slash.
std::string Hex(const uint8_t* digest) {
  std::string hex;
  if (digest == nullptr) return hex;
  for (size_t i = 0; i < VTDL_DIGEST_SIZE; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// The earlier composer, per key layout.
std::string EarlierPath(int32_t engine_type, uint32_t version, const vtFileKeysV3& f,
                        const vtBehaviorKeysV1& b) {
  // The engine type alone picks this layout, so 0x2003 is composed like version 1. number2 comes
  // first as eight padded hex digits and number1 follows in decimal: 16 and 9 would give
  // 00000010/9.
  if (engine_type == VTDL_BEHAVIOR) {
    return fmt::format("vnr/v1/behavior/{0:08x}/{1}/{2}", b.number2, b.number1, Hex(b.digest1));
  }
  // Version 1 puts number1 after number2 and number3. Versions 2 and 3 keep the numeric order, so
  // the layouts can't share one number sequence.
  if (version == VTDL_FILE_KEYS_VERSION_1) {
    return fmt::format("vnr/v1/file/{0}/{1}/{2}/{3}/{4}", Hex(f.digest1), f.number2, f.number3,
                       f.number1, Hex(f.digest2));
  }
  // digest3 stands before digest2 here, and only this layout writes digest3 at all.
  if (version == VTDL_FILE_KEYS_VERSION_2) {
    return fmt::format("vnr/file/v2/{0}/{1}/{2}/{3}/{4}/{5}/{6}", Hex(f.digest1), f.number1,
                       f.number2, f.number3, Hex(f.digest3), Hex(f.digest2), Hex(f.digest4));
  }
  // Bits 12 to 15 of the version choose the family: 0x3004 gives 3 and so x1, while 0x1006 gives 1
  // and so v3. Later minor versions thus share the path of their family.
  const char* family = ((version >> 12) & 0xFu) == 3 ? "x1" : "v3";
  return fmt::format("vnr/file/{0}/{1}/{2}/{3}/{4}/{5}/{6}/{7}", family, Hex(f.digest1), f.number1,
                     f.number2, f.number3, f.number4, Hex(f.digest2), Hex(f.digest4));
}

struct Numbers {
  uint32_t n1, n2, n3, n4;
};

TEST(KeyPathCompositionTest, PathsAreByteIdenticalToTheEarlierComposer) {
  std::array<uint8_t, VTDL_DIGEST_SIZE> zeros{}, ones{}, mixed{};
  ones.fill(0xff);
  for (size_t i = 0; i < mixed.size(); ++i) mixed[i] = static_cast<uint8_t>(i * 37 + 5);
  const std::vector<const uint8_t*> digests = {mixed.data(), zeros.data(), ones.data(), nullptr};
  const std::vector<Numbers> numbers = {{0, 0, 0, 0},
                                        {9, 10, 99, 100},
                                        {1, 4294967295u, 123456789, 1000000000},
                                        {4294967295u, 4294967295u, 4294967295u, 4294967295u},
                                        {0x10, 0xabcdef, 7, 65536}};
  const std::vector<std::pair<int32_t, uint32_t>> versions = {
      {VTDL_FILE, VTDL_FILE_KEYS_VERSION_1},
      {VTDL_FILE, VTDL_FILE_KEYS_VERSION_2},
      {VTDL_FILE, VTDL_FILE_KEYS_VERSION_3},
      {VTDL_FILE, 0x1004},
      {VTDL_FILE, 0x1006},
      {VTDL_FILE, VTDL_FILE_VXCLD_KEYS_VERSION_1},
      {VTDL_FILE, 0x3004},
      {VTDL_BEHAVIOR, VTDL_BEHAVIOR_KEYS_VERSION_1},
      {VTDL_BEHAVIOR, 0x2003}};
  int compared = 0;
  for (const auto& [engine_type, version] : versions) {
    for (const Numbers& n : numbers) {
      for (size_t d = 0; d < digests.size(); ++d) {
        vtFileKeysV3 f{};
        f.version = version;
        f.number1 = n.n1;
        f.number2 = n.n2;
        f.number3 = n.n3;
        f.number4 = n.n4;
        f.digest1 = digests[d];
        f.digest2 = digests[(d + 1) % digests.size()];
        f.digest3 = digests[(d + 2) % digests.size()];
        f.digest4 = digests[(d + 3) % digests.size()];
        f.engine_name = "engine";
        vtBehaviorKeysV1 b{};
        b.version = version;
        b.number1 = n.n1;
        b.number2 = n.n2;
        b.digest1 = digests[d];
        b.engine_name = "engine";
        const void* keys =
            engine_type == VTDL_FILE ? static_cast<const void*>(&f) : static_cast<const void*>(&b);
        SCOPED_TRACE(testing::Message() << "version 0x" << std::hex << version << std::dec
                                        << " numbers " << n.n1 << " digests " << d);
        const std::string expected = EarlierPath(engine_type, version, f, b);

        // Through the base class into an empty string; as its own class,
        // without dispatch, over a string holding a longer earlier path.
        std::string dispatched, direct(300, 'x');
        const KRDStatus composed =
            WithKeysProcessor(engine_type, nullptr, keys, [&](auto& processor) {
              using Processor = std::remove_reference_t<decltype(processor)>;
              KeysProcessor& base = processor;
              base.ComposeUri(&dispatched);
              processor.Processor::ComposeUri(&direct);
              return KRD_OK;
            });
        ASSERT_EQ(composed, KRD_OK);
        EXPECT_EQ(dispatched, expected);
        EXPECT_EQ(direct, expected);
        ++compared;
      }
    }
  }
  EXPECT_EQ(compared, 9 * 5 * 4);
}

TEST(KeyPathCompositionTest, AProcessorInTheFrameLogsAndRefusesThroughTheCallersLog) {
  LogCapture log;
  const uint8_t digest[VTDL_DIGEST_SIZE] = {};
  vtBehaviorKeysV1 behavior{};
  behavior.version = 0x2009;
  behavior.digest1 = digest;
  behavior.engine_name = "engine";
  // The fallback's DEBUG line, the check's refusal and its ERROR line.
  const auto check = [&](KeysProcessor& processor) {
    EXPECT_TRUE(log.Has("Unknown behavior key struct version 8201"));
    // The borrowed log is shared with nobody while the processor lives.
    EXPECT_EQ(log.Log().use_count(), 1);
    return processor.ExamineQueryArgumentsValidity();
  };
  EXPECT_EQ(WithKeysProcessor(VTDL_BEHAVIOR, log.Log().get(), &behavior, check),
            KRD_INVALID_PARAMS);
  EXPECT_TRUE(log.Has("Invalid key structure version: 8201"));

  // A refused choice never reaches the caller's use.
  const auto unused = [](KeysProcessor&) {
    ADD_FAILURE() << "no processor was to be built";
    return KRD_OK;
  };
  EXPECT_EQ(WithKeysProcessor(VTDL_FILE, log.Log().get(), nullptr, unused), KRD_INVALID_PARAMS);
  EXPECT_EQ(WithKeysProcessor(7, log.Log().get(), &behavior, unused), KRD_NOT_SUPPORT_ERROR);
}

}  // namespace
}  // namespace corvane::vantor::test
