/*
 * Checks which processor a key structure gets for its engine type and version, which URL path that
 * processor composes, and what its validity check refuses. The tests fill a structure with fixed
 * numbers and digests, pass it through WithProcessor to WithKeysProcessor, and examine the
 * processor inside a callback, the only place where they hold it. The returned status covers the
 * choice alone, so the check's verdict and the path are compared in the callback. Log text is read
 * back through LogCapture to tell what the choice wrote from what the check wrote.
 */
#include "pipeline/key_processor.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <typeindex>

#include "pipeline/key_processor_behavior.h"
#include "pipeline/key_processor_file.h"
#include "pipeline/key_processor_on_stack.h"
#include "support/log_capture.h"
#include "vantorlib.h"

namespace corvane::vantor::test {
namespace {

using support::LogCapture;

// Digests filled with consecutive bytes from a start value.
std::array<uint8_t, 20> Digest(uint8_t first) {
  std::array<uint8_t, 20> d{};
  // The sum is narrowed to a byte; the highest start used here, 0xec, ends at 0xec + 19 = 0xff and
  // so does not wrap.
  for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<uint8_t>(first + i);
  return d;
}

// The key structures hold bare pointers into these arrays, so the arrays must outlive every
// structure. Their byte ranges do not overlap, so two digests swapped in a path show up as a
// mismatch.
const std::array<uint8_t, 20> kD1 = Digest(0x00);
const std::array<uint8_t, 20> kD2 = Digest(0x20);
const std::array<uint8_t, 20> kD3 = Digest(0xa0);
const std::array<uint8_t, 20> kD4 = Digest(0xec);
// The same digests as lowercase hex, two digits a byte, written out so that the expected paths do
// not depend on the formatting under test.
const std::string kH1 = "000102030405060708090a0b0c0d0e0f10111213";
const std::string kH2 = "202122232425262728292a2b2c2d2e2f30313233";
const std::string kH3 = "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3";
const std::string kH4 = "ecedeeeff0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";

// The largest file layout; versions 1 and 2 are its prefixes.
vtFileKeysV3 FileKeys(uint32_t version) {
  vtFileKeysV3 k{};
  k.version = version;
  // Three different numbers make their order in a path visible: version 1 writes them as 22/33/11,
  // the later layouts as 11/22/33.
  k.number1 = 11;
  k.number2 = 22;
  k.number3 = 33;
  k.digest1 = kD1.data();
  k.digest2 = kD2.data();
  k.engine_name = "scanner 9.1";
  k.digest3 = kD3.data();
  k.digest4 = kD4.data();
  // Above the signed 32-bit maximum, so a path that printed it as signed would show a negative
  // number.
  k.number4 = 4000000000u;
  return k;
}

vtBehaviorKeysV1 BehaviorKeys(uint32_t version) {
  vtBehaviorKeysV1 k{};
  k.version = version;
  // The largest 32-bit value must come out in decimal as 4294967295, while number2, 255, must come
  // out as padded hex, 000000ff.
  k.number1 = 4294967295u;
  k.number2 = 255;
  k.digest1 = kD1.data();
  k.engine_name = "behaviour engine";
  return k;
}

// Shared by the v3 and x1 paths, which leave digest3 out. It must stay below kH2 and kH4, since
// constants in one source file are initialised in the order they are defined.
const std::string kV3Tail = "/11/22/33/4000000000/" + kH2 + "/" + kH4;

// One table row: the engine type and version go in, the other fields are what must come back. A
// row can name a processor and still expect a refusal, because choice and check are separate
// steps.
struct Case {
  int32_t engine_type;
  uint32_t version;
  std::type_index processor;
  std::string debug_line;  // empty: no selection line
  KRDStatus validity;
  std::string path;  // composed when valid
};

// Runs `check` on the processor picked for `keys`, built as the service
// builds it; the status of the choice.
template <typename Check>
KRDStatus WithProcessor(int32_t engine_type, const CCNamedLog* log, const void* keys,
                        Check&& check) {
  // The inner callback returns KRD_OK whatever `check` finds, so any other status comes from the
  // choice itself.
  return WithKeysProcessor(engine_type, log, keys, [&](KeysProcessor& processor) {
    check(processor);
    return KRD_OK;
  });
}

// The path composed for `keys`, whose check must pass.
std::string PathOf(int32_t engine_type, const void* keys) {
  std::string uri;
  EXPECT_EQ(WithProcessor(engine_type, nullptr, keys,
                          [&](KeysProcessor& p) {
                            // An expectation rather than an assertion, so the path is still
                            // composed and compared when the check fails.
                            EXPECT_EQ(p.ExamineQueryArgumentsValidity(), KRD_OK);
                            p.ComposeUri(&uri);
                          }),
            KRD_OK);
  return uri;
}

// The version each family falls back to, in decimal as the log prints it: 4099 is 0x1003, 12289 is
// 0x3001 and 8193 is 0x2001.
const std::string kFileFallback = "see file key struct as version 4099";
const std::string kVxFallback = "see file vx cld key struct as version 12289";
const std::string kBehaviorFallback = "see behavior key struct as version 8193";

std::vector<Case> Cases() {
  const std::type_index v1 = typeid(FileKeysProcessorV1), v2 = typeid(FileKeysProcessorV2),
                        v3 = typeid(FileKeysProcessorV3), vx = typeid(FileVXCLDKeysProcessorV1),
                        bh = typeid(BehaviorKeysProcessorV1);
  const std::string p_v1 = "vnr/v1/file/" + kH1 + "/22/33/11/" + kH2;
  // Here digest3 comes before digest2, unlike the numbering of the fields.
  const std::string p_v2 = "vnr/file/v2/" + kH1 + "/11/22/33/" + kH3 + "/" + kH2 + "/" + kH4;
  const std::string p_v3 = "vnr/file/v3/" + kH1 + kV3Tail;
  const std::string p_vx = "vnr/file/x1/" + kH1 + kV3Tail;
  const std::string p_bh = "vnr/v1/behavior/000000ff/4294967295/" + kH1;
  // For 0x1004 this gives "Unknown file key struct version 4100, see file key struct as version
  // 4099".
  auto file_unknown = [](uint32_t v) {
    return "Unknown file key struct version " + std::to_string(v) + ", " + kFileFallback;
  };
  auto vx_unknown = [](uint32_t v) {
    return "Unknown file vx fb key struct version " + std::to_string(v) + ", " + kVxFallback;
  };
  auto bh_unknown = [](uint32_t v) {
    return "Unknown behavior key struct version " + std::to_string(v) + ", " + kBehaviorFallback;
  };
  // In each family some versions past the known ones are read in the fallback layout and pass,
  // such as 0x1004 to 0x1006, while 0x1007 gets the same processor but fails the check. Bits above
  // the low sixteen do not change the family yet make the version invalid: 0x13001 still has 3 in
  // bits 12 to 15 and goes to vx, and 0x1f001 goes to v3.
  return {
      {VTDL_FILE, 0x1001, v1, "", KRD_OK, p_v1},
      {VTDL_FILE, 0x1002, v2, "", KRD_OK, p_v2},
      {VTDL_FILE, 0x1003, v3, "", KRD_OK, p_v3},
      {VTDL_FILE, 0x1004, v3, file_unknown(0x1004), KRD_OK, p_v3},
      {VTDL_FILE, 0x1005, v3, file_unknown(0x1005), KRD_OK, p_v3},
      {VTDL_FILE, 0x1006, v3, file_unknown(0x1006), KRD_OK, p_v3},
      {VTDL_FILE, 0x1007, v3, file_unknown(0x1007), KRD_INVALID_PARAMS, ""},
      {VTDL_FILE, 0x1000, v3, file_unknown(0x1000), KRD_INVALID_PARAMS, ""},
      {VTDL_FILE, 0x0000, v3, file_unknown(0), KRD_INVALID_PARAMS, ""},
      {VTDL_FILE, 0x2001, v3, file_unknown(0x2001), KRD_INVALID_PARAMS, ""},
      {VTDL_FILE, 0x3001, vx, "", KRD_OK, p_vx},
      {VTDL_FILE, 0x3002, vx, vx_unknown(0x3002), KRD_OK, p_vx},
      {VTDL_FILE, 0x3003, vx, vx_unknown(0x3003), KRD_OK, p_vx},
      {VTDL_FILE, 0x3004, vx, vx_unknown(0x3004), KRD_OK, p_vx},
      {VTDL_FILE, 0x3005, vx, vx_unknown(0x3005), KRD_INVALID_PARAMS, ""},
      {VTDL_FILE, 0x3009, vx, vx_unknown(0x3009), KRD_INVALID_PARAMS, ""},
      {VTDL_FILE, 0x3000, vx, vx_unknown(0x3000), KRD_INVALID_PARAMS, ""},
      {VTDL_FILE, 0x13001, vx, vx_unknown(0x13001), KRD_INVALID_PARAMS, ""},
      {VTDL_FILE, 0x1f001, v3, file_unknown(0x1f001), KRD_INVALID_PARAMS, ""},
      {VTDL_BEHAVIOR, 0x2001, bh, "", KRD_OK, p_bh},
      {VTDL_BEHAVIOR, 0x2002, bh, bh_unknown(0x2002), KRD_OK, p_bh},
      {VTDL_BEHAVIOR, 0x2004, bh, bh_unknown(0x2004), KRD_OK, p_bh},
      {VTDL_BEHAVIOR, 0x2005, bh, bh_unknown(0x2005), KRD_INVALID_PARAMS, ""},
      {VTDL_BEHAVIOR, 0x2000, bh, bh_unknown(0x2000), KRD_INVALID_PARAMS, ""},
      {VTDL_BEHAVIOR, 0x1001, bh, bh_unknown(0x1001), KRD_INVALID_PARAMS, ""},
  };
}

TEST(KeysProcessorTest, VersionsSelectProcessorsPathsAndValidity) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(testing::Message()
                 << "engine " << c.engine_type << " version 0x" << std::hex << c.version);
    // A new log for each row, so that the first NewText holds only what this row's choice wrote.
    LogCapture log;
    const vtFileKeysV3 file = FileKeys(c.version);
    const vtBehaviorKeysV1 behavior = BehaviorKeys(c.version);
    const void* keys = c.engine_type == VTDL_FILE ? static_cast<const void*>(&file)
                                                  : static_cast<const void*>(&behavior);
    // Shows that the callback ran; without it, a choice returning KRD_OK without calling back
    // would pass with nothing compared.
    bool built = false;
    const auto check = [&](KeysProcessor& p) {
      built = true;
      // typeid on a reference to a polymorphic class gives the class of the object itself, not
      // KeysProcessor.
      EXPECT_EQ(std::type_index(typeid(p)), c.processor);
      // Must be read before the check runs: NewText returns what was added since its last call, so
      // this split keeps the choice's lines apart from the check's.
      const std::string selection = log.NewText();
      if (c.debug_line.empty()) {
        EXPECT_EQ(selection, "");
      } else {
        EXPECT_NE(selection.find("DEBUG"), std::string::npos) << selection;
        EXPECT_NE(selection.find(c.debug_line), std::string::npos) << selection;
      }

      EXPECT_EQ(p.ExamineQueryArgumentsValidity(), c.validity);
      const std::string validity = log.NewText();
      if (c.validity != KRD_OK) {
        EXPECT_NE(validity.find("ERROR"), std::string::npos) << validity;
        EXPECT_NE(validity.find("Invalid key structure version: " + std::to_string(c.version)),
                  std::string::npos)
            << validity;
        // A refused structure has no path to compare, so ComposeUri is not called for it.
        return;
      }
      // An accepted version adds nothing here, even an unknown one, whose DEBUG line was already
      // written at the choice.
      EXPECT_EQ(validity, "");
      std::string uri;
      p.ComposeUri(&uri);
      EXPECT_EQ(uri, c.path);
      EXPECT_EQ(p.GetEngineName(), c.engine_type == VTDL_FILE ? "scanner 9.1" : "behaviour engine");
    };
    ASSERT_EQ(WithProcessor(c.engine_type, log.Log().get(), keys, check), KRD_OK);
    EXPECT_TRUE(built);
  }
}

TEST(KeysProcessorTest, OtherEngineTypesGetNoProcessor) {
  // The version is a valid one, so the engine type alone causes the refusal.
  const vtFileKeysV3 keys = FileKeys(0x1001);
  const auto unused = [](KeysProcessor&) { ADD_FAILURE() << "no processor was to be built"; };
  for (int32_t engine_type : {0, 3, -1}) {
    SCOPED_TRACE(engine_type);
    EXPECT_EQ(WithProcessor(engine_type, nullptr, &keys, unused), KRD_NOT_SUPPORT_ERROR);
  }
  // With a known engine type but no structure the status is KRD_INVALID_PARAMS, which keeps this
  // case apart from an unsupported engine.
  for (int32_t engine_type : {VTDL_FILE, VTDL_BEHAVIOR}) {
    SCOPED_TRACE(engine_type);
    EXPECT_EQ(WithProcessor(engine_type, nullptr, nullptr, unused), KRD_INVALID_PARAMS);
  }
}

TEST(KeysProcessorTest, NullDigestsGiveEmptyParts) {
  struct NullCase {
    uint32_t version;
    std::string path;
  };
  // A null digest passes the check and leaves its part empty, but the slashes around it stay.
  // Version 2 therefore ends in three slashes, one before each of its last three digests.
  const std::vector<NullCase> cases = {
      {0x1001, "vnr/v1/file//22/33/11/"},
      {0x1002, "vnr/file/v2//11/22/33///"},
      {0x1003, "vnr/file/v3//11/22/33/4000000000//"},
      {0x3001, "vnr/file/x1//11/22/33/4000000000//"},
  };
  for (const NullCase& c : cases) {
    SCOPED_TRACE(c.version);
    vtFileKeysV3 keys = FileKeys(c.version);
    keys.digest1 = keys.digest2 = keys.digest3 = keys.digest4 = nullptr;
    EXPECT_EQ(PathOf(VTDL_FILE, &keys), c.path);
  }
  // Only the second digest missing in a version 1 key: the path ends with a slash.
  vtFileKeysV3 v1 = FileKeys(0x1001);
  v1.digest2 = nullptr;
  EXPECT_EQ(PathOf(VTDL_FILE, &v1), "vnr/v1/file/" + kH1 + "/22/33/11/");

  vtBehaviorKeysV1 behavior = BehaviorKeys(0x2001);
  behavior.digest1 = nullptr;
  // Fills all eight hex digits, so no padding is added, while a number1 of zero is still written
  // as 0.
  behavior.number2 = 0xdeadbeef;
  behavior.number1 = 0;
  EXPECT_EQ(PathOf(VTDL_BEHAVIOR, &behavior), "vnr/v1/behavior/deadbeef/0/");
}

TEST(KeysProcessorTest, MissingEngineNameIsRefused) {
  LogCapture log;
  vtFileKeysV3 file = FileKeys(0x1003);
  file.engine_name = nullptr;
  vtBehaviorKeysV1 behavior = BehaviorKeys(0x2001);
  behavior.engine_name = nullptr;
  for (std::pair<int32_t, const void*> k :
       {std::pair<int32_t, const void*>{VTDL_FILE, &file}, {VTDL_BEHAVIOR, &behavior}}) {
    // The choice succeeds without looking at the name; the refusal comes from the check inside the
    // callback.
    ASSERT_EQ(WithProcessor(k.first, log.Log().get(), k.second,
                            [&](KeysProcessor& p) {
                              EXPECT_EQ(p.ExamineQueryArgumentsValidity(), KRD_INVALID_PARAMS);
                              EXPECT_TRUE(log.Has("engine_name is null"));
                              // A null name reads as an empty string, so the getter can be called
                              // even on a refused structure.
                              EXPECT_EQ(p.GetEngineName(), "");
                            }),
              KRD_OK);
  }
  // An empty name is a name.
  file.engine_name = "";
  EXPECT_EQ(PathOf(VTDL_FILE, &file), "vnr/file/v3/" + kH1 + kV3Tail);
}

}  // namespace
}  // namespace corvane::vantor::test

namespace corvane::vantor::test {
namespace {

// A structure of the other family is read no further than its version word
// says: a behaviour structure is shorter than the file layouts.
TEST(KeysProcessorTest, ForeignStructureIsReadOnlyUpToItsVersionWord) {
  LogCapture log;
  const vtBehaviorKeysV1 behavior = BehaviorKeys(VTDL_BEHAVIOR_KEYS_VERSION_1);
  // 0x2001 is no file version, so the choice falls back to the v3 processor, as in the table, and
  // the check must refuse it on the version.
  ASSERT_EQ(WithProcessor(VTDL_FILE, log.Log().get(), &behavior,
                          [](KeysProcessor& p) {
                            EXPECT_EQ(p.ExamineQueryArgumentsValidity(), KRD_INVALID_PARAMS);
                          }),
            KRD_OK);
  EXPECT_TRUE(log.Has("Invalid key structure version: 8193"));
}

// An engine name with a line break would add request headers of its own.
TEST(KeysProcessorTest, EngineNameWithALineBreakIsRefused) {
  // Both characters together, a lone LF at the end and a lone CR at the start: either one is
  // enough, wherever it stands.
  for (const char* name : {"eng\r\nX-Injected: 1", "eng\n", "\reng"}) {
    SCOPED_TRACE(testing::Message() << "name size " << std::string(name).size());
    LogCapture log;
    // Both structures carry versions that the check accepts, so only the name can cause the
    // refusal.
    vtFileKeysV3 file = FileKeys(VTDL_FILE_KEYS_VERSION_3);
    file.engine_name = name;
    vtBehaviorKeysV1 behavior = BehaviorKeys(VTDL_BEHAVIOR_KEYS_VERSION_1);
    behavior.engine_name = name;
    for (const auto& [engine, keys] :
         {std::pair<int32_t, const void*>{VTDL_FILE, &file}, {VTDL_BEHAVIOR, &behavior}}) {
      ASSERT_EQ(WithProcessor(engine, log.Log().get(), keys,
                              [](KeysProcessor& p) {
                                EXPECT_EQ(p.ExamineQueryArgumentsValidity(), KRD_INVALID_PARAMS);
                              }),
                KRD_OK);
      EXPECT_TRUE(log.Has("engine_name holds a CR or LF character"));
    }
  }
}

}  // namespace
}  // namespace corvane::vantor::test
