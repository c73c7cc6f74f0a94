#include "pipeline/key_processor.h"

#include <bit>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "config/wire_text.h"
#include "pipeline/key_processor_behavior.h"
#include "pipeline/key_processor_file.h"
#include "pipeline/key_processor_on_stack.h"
#include "vantorlib.h"

namespace corvane::vantor {

namespace {

enum class ProcessorKind { kFileV1, kFileV2, kFileV3, kFileVxcld, kBehavior };

// The processor for the engine type and the keys' version word, with the
// DEBUG line of a fallback; VTDL_OK, or VTDL_FAIL / VTDL_INVALID_PARAM.
int32_t ChooseProcessor(int32_t engine_type, const std::shared_ptr<CCNamedLog>& logger,
                        const void* keys, ProcessorKind* kind) {
  if (engine_type != VTDL_FILE && engine_type != VTDL_BEHAVIOR) return VTDL_FAIL;
  if (keys == nullptr) return VTDL_INVALID_PARAM;

  uint32_t version;
  std::memcpy(&version, keys, sizeof(version));

  if (engine_type == VTDL_BEHAVIOR) {
    if (version != VTDL_BEHAVIOR_KEYS_VERSION_1) {
      VT_LOG(logger, VT_DEBUG,
             "Unknown behavior key struct version {0}, see behavior key struct as version {1}",
             version, static_cast<uint32_t>(VTDL_BEHAVIOR_KEYS_VERSION_1));
    }
    *kind = ProcessorKind::kBehavior;
    return VTDL_OK;
  }

  switch (version) {
    case VTDL_FILE_KEYS_VERSION_1:
      *kind = ProcessorKind::kFileV1;
      return VTDL_OK;
    case VTDL_FILE_KEYS_VERSION_2:
      *kind = ProcessorKind::kFileV2;
      return VTDL_OK;
    case VTDL_FILE_KEYS_VERSION_3:
      *kind = ProcessorKind::kFileV3;
      return VTDL_OK;
    case VTDL_FILE_VXCLD_KEYS_VERSION_1:
      *kind = ProcessorKind::kFileVxcld;
      return VTDL_OK;
    default:
      break;
  }
  if (((version >> 12) & 0xFu) == 3) {
    VT_LOG(logger, VT_DEBUG,
           "Unknown file vx fb key struct version {0}, see file vx cld key struct as version {1}",
           version, static_cast<uint32_t>(VTDL_FILE_VXCLD_KEYS_VERSION_1));
    *kind = ProcessorKind::kFileVxcld;
    return VTDL_OK;
  }
  VT_LOG(logger, VT_DEBUG,
         "Unknown file key struct version {0}, see file key struct as version {1}", version,
         static_cast<uint32_t>(VTDL_FILE_KEYS_VERSION_3));
  *kind = ProcessorKind::kFileV3;
  return VTDL_OK;
}

// Calls `make` with a null pointer of the processor class `kind` names.
template <typename Make>
void WithProcessorType(ProcessorKind kind, Make&& make) {
  switch (kind) {
    case ProcessorKind::kFileV1:
      make(static_cast<FileKeysProcessorV1*>(nullptr));
      break;
    case ProcessorKind::kFileV2:
      make(static_cast<FileKeysProcessorV2*>(nullptr));
      break;
    case ProcessorKind::kFileV3:
      make(static_cast<FileKeysProcessorV3*>(nullptr));
      break;
    case ProcessorKind::kFileVxcld:
      make(static_cast<FileVXCLDKeysProcessorV1*>(nullptr));
      break;
    case ProcessorKind::kBehavior:
      make(static_cast<BehaviorKeysProcessorV1*>(nullptr));
      break;
  }
}

}  // namespace

int32_t KeysProcessor::GetKeyProcessor(int32_t engine_type, std::shared_ptr<CCNamedLog> logger,
                                       const void* keys,
                                       std::shared_ptr<KeysProcessor>* processor) {
  processor->reset();
  ProcessorKind kind;
  const int32_t rc = ChooseProcessor(engine_type, logger, keys, &kind);
  if (rc != VTDL_OK) return rc;
  WithProcessorType(kind, [&](auto* type) {
    using Processor = std::remove_pointer_t<decltype(type)>;
    *processor = std::make_shared<Processor>(std::move(logger), keys);
  });
  return VTDL_OK;
}

int32_t KeysProcessorOnStack::Select(int32_t engine_type, const std::shared_ptr<CCNamedLog>& logger,
                                     const void* keys) {
  current_ = nullptr;
  storage_.emplace<std::monostate>();
  ProcessorKind kind;
  const int32_t rc = ChooseProcessor(engine_type, logger, keys, &kind);
  if (rc != VTDL_OK) return rc;
  // A view of the caller's named log that owns nothing: copying it touches
  // no reference count.
  std::shared_ptr<CCNamedLog> borrowed(std::shared_ptr<CCNamedLog>(), logger.get());
  WithProcessorType(kind, [&](auto* type) {
    using Processor = std::remove_pointer_t<decltype(type)>;
    current_ = &storage_.emplace<Processor>(std::move(borrowed), keys);
  });
  return VTDL_OK;
}

KeysProcessor::KeysProcessor(std::shared_ptr<CCNamedLog> logger, const void* keys)
    : CommonLogger(std::move(logger)), keys_(keys) {}

KeysProcessor::~KeysProcessor() = default;

uint32_t KeysProcessor::Version() const noexcept {
  uint32_t version;
  std::memcpy(&version, keys_, sizeof(version));
  return version;
}

namespace {
constexpr char kHexDigits[] = "0123456789abcdef";
// Longer than any path of the key layouts (at most 178 characters).
constexpr size_t kUriReserve = 192;

}  // namespace

KeysProcessor::UriWriter::UriWriter(std::string* out) : out_(out) {
  out_->resize(out_->capacity() < kUriReserve ? kUriReserve : out_->capacity());
}

KeysProcessor::UriWriter::~UriWriter() { out_->resize(size_); }

void KeysProcessor::UriWriter::Grow(size_t needed) { out_->resize(2 * needed); }

KeysProcessor::UriWriter& KeysProcessor::UriWriter::Text(std::string_view text) {
  text.copy(Room(text.size()), text.size());
  return *this;
}

namespace {

// The eight lower-case hexadecimal digits of four bytes (first byte first),
// in the order they are stored: every nibble is spread into a byte of its
// own, then turned into its digit in all bytes at once.
uint64_t HexDigitsOf4(const uint8_t* bytes) {
  static_assert(std::endian::native == std::endian::little, "digits are stored low byte first");
  uint32_t word;
  std::memcpy(&word, bytes, sizeof word);
  uint64_t x = word;
  x = (x | (x << 16)) & 0x0000FFFF0000FFFFull;
  x = (x | (x << 8)) & 0x00FF00FF00FF00FFull;  // byte i in byte 2i
  const uint64_t nibbles = ((x >> 4) & 0x000F000F000F000Full) | ((x & 0x000F000F000F000Full) << 8);
  const uint64_t letters = ((nibbles + 0x0606060606060606ull) >> 4) & 0x0101010101010101ull;
  return nibbles + 0x3030303030303030ull + letters * ('a' - '0' - 10);
}

#if defined(__SSE2__)
// The 32 digits of sixteen bytes, the same way sixteen nibbles at a time.
void HexDigitsOf16(const uint8_t* bytes, char* out) {
  const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  const __m128i low_nibble = _mm_set1_epi8(0x0F);
  const __m128i high = _mm_and_si128(_mm_srli_epi16(in, 4), low_nibble);
  const __m128i low = _mm_and_si128(in, low_nibble);
  const auto digits = [](__m128i nibbles) {
    const __m128i letters =
        _mm_and_si128(_mm_cmpgt_epi8(nibbles, _mm_set1_epi8(9)), _mm_set1_epi8('a' - '0' - 10));
    return _mm_add_epi8(_mm_add_epi8(nibbles, _mm_set1_epi8('0')), letters);
  };
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), digits(_mm_unpacklo_epi8(high, low)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), digits(_mm_unpackhi_epi8(high, low)));
}
#endif

// "00" to "99".
struct DigitPairs {
  char pair[100][2];
  constexpr DigitPairs() : pair() {
    for (int n = 0; n < 100; ++n) {
      pair[n][0] = static_cast<char>('0' + n / 10);
      pair[n][1] = static_cast<char>('0' + n % 10);
    }
  }
};
constexpr DigitPairs kDigitPairs;

}  // namespace

KeysProcessor::UriWriter& KeysProcessor::UriWriter::Digest(const uint8_t* digest) {
  static_assert(VTDL_DIGEST_SIZE % 4 == 0, "digests are encoded four bytes at a time");
  if (digest == nullptr) {
    *Room(1) = '/';
    return *this;
  }
  char* at = Room(1 + 2 * VTDL_DIGEST_SIZE);
  *at++ = '/';
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= VTDL_DIGEST_SIZE; i += 16, at += 32) HexDigitsOf16(digest + i, at);
#endif
  for (; i < VTDL_DIGEST_SIZE; i += 4, at += 8) {
    const uint64_t digits = HexDigitsOf4(digest + i);
    std::memcpy(at, &digits, sizeof digits);
  }
  return *this;
}

KeysProcessor::UriWriter& KeysProcessor::UriWriter::Decimal(uint32_t number) {
  static constexpr uint32_t kPowersOfTen[] = {10,      100,      1000,      10000,     100000,
                                              1000000, 10000000, 100000000, 1000000000};
  size_t count = 1;
  while (count < 10 && number >= kPowersOfTen[count - 1]) ++count;
  char* const at = Room(1 + count);
  *at = '/';
  // Two digits at a time, from the right.
  char* end = at + 1 + count;
  while (number >= 100) {
    end -= 2;
    std::memcpy(end, kDigitPairs.pair[number % 100], 2);
    number /= 100;
  }
  if (number >= 10) {
    std::memcpy(end - 2, kDigitPairs.pair[number], 2);
  } else {
    end[-1] = static_cast<char>('0' + number);
  }
  return *this;
}

KeysProcessor::UriWriter& KeysProcessor::UriWriter::Hex8(uint32_t number) {
  char* at = Room(9);
  *at++ = '/';
  for (int shift = 28; shift >= 0; shift -= 4) *at++ = kHexDigits[(number >> shift) & 0xF];
  return *this;
}

std::string KeysProcessor::DigestToHex(const uint8_t* digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  if (digest == nullptr) return hex;
  hex.resize(2 * VTDL_DIGEST_SIZE);
  for (size_t i = 0; i < VTDL_DIGEST_SIZE; ++i) {
    hex[2 * i] = kDigits[digest[i] >> 4];
    hex[2 * i + 1] = kDigits[digest[i] & 0xF];
  }
  return hex;
}

int32_t KeysProcessor::CheckKeys(uint32_t min_version, uint32_t max_version,
                                 const char* const* engine_name_field) const {
  const uint32_t version = Version();
  if (version < min_version || version > max_version) {
    VT_LOG(logger_, VT_ERROR, "Invalid key structure version: {0}", version);
    return VTDL_INVALID_PARAM;
  }
  const char* const engine_name = *engine_name_field;
  if (engine_name == nullptr) {
    VT_LOG(logger_, VT_ERROR, "Invalid key structure: engine_name is null");
    return VTDL_INVALID_PARAM;
  }
  if (HasLineBreak(engine_name)) {
    VT_LOG(logger_, VT_ERROR, "Invalid key structure: engine_name holds a CR or LF character");
    return VTDL_INVALID_PARAM;
  }
  return VTDL_OK;
}

int32_t KeysProcessor::CopyEngineName(const char* engine_name, std::string* out) {
  if (engine_name) {
    out->assign(engine_name);
  } else {
    out->clear();
  }
  return VTDL_OK;
}

}  // namespace corvane::vantor
