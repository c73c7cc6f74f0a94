/*
 * Turns the digests, numbers and engine name of the command line into one key structure and leaves
 * keys() pointing at it. Build decodes the digests and copies the engine name into the builder
 * first, because the structure it fills next holds pointers to them. The builder must therefore
 * outlive each use of keys(), and must not be copied, moved or rebuilt while that pointer is in
 * use.
 */
#include "keys.h"

#include <cstdio>

namespace vantor_tool {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two characters make one byte, high half first: "a3" gives 10 << 4 | 3 = 163. On a bad digit the
// bytes before it have already been written to out.
bool ParseDigest(const std::string& hex, uint8_t* out) {
  if (hex.size() != 2 * VTDL_DIGEST_SIZE) return false;
  for (size_t i = 0; i < VTDL_DIGEST_SIZE; ++i) {
    int hi = HexValue(hex[2 * i]);
    int lo = HexValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

}  // namespace

bool KeyBuilder::Build(const Options& o) {
  for (int i = 0; i < 4; ++i) {
    // An option left empty becomes a null pointer in the structure, which keeps it distinct from a
    // digest given as all zeros.
    has_digest_[i] = !o.digests[i].empty();
    if (has_digest_[i] && !ParseDigest(o.digests[i], digests_[i])) {
      std::fprintf(stderr, "vantor: --digest%d needs %d hexadecimal digits\n", i + 1,
                   2 * VTDL_DIGEST_SIZE);
      return false;
    }
  }
  engine_name_ = o.engine_name;
  auto digest = [this](int i) -> const uint8_t* { return has_digest_[i] ? digests_[i] : nullptr; };

  uint32_t version = o.key_version;
  // Version 0 means none was given, so the engine type picks the default.
  if (version == 0)
    version = o.engine == VTDL_BEHAVIOR ? VTDL_BEHAVIOR_KEYS_VERSION_1 : VTDL_FILE_KEYS_VERSION_3;

  if (o.engine == VTDL_BEHAVIOR) {
    behavior_ =
        vtBehaviorKeysV1{version, o.numbers[0], o.numbers[1], 0, digest(0), engine_name_.c_str()};
    keys_ = &behavior_;
  } else if (version == VTDL_FILE_KEYS_VERSION_1) {
    file_v1_ = vtFileKeysV1{version,   o.numbers[0], o.numbers[1],        o.numbers[2],
                            digest(0), digest(1),    engine_name_.c_str()};
    keys_ = &file_v1_;
  } else if (version == VTDL_FILE_KEYS_VERSION_2) {
    file_v2_ = vtFileKeysV2{version,   o.numbers[0],         o.numbers[1], o.numbers[2], digest(0),
                            digest(1), engine_name_.c_str(), digest(2),    digest(3)};
    keys_ = &file_v2_;
  } else {
    // A file version other than 1 or 2 gets this layout, with the number given kept in its version
    // field.
    file_v3_ =
        vtFileKeysV3{version,   o.numbers[0],         o.numbers[1], o.numbers[2], digest(0),
                     digest(1), engine_name_.c_str(), digest(2),    digest(3),    o.numbers[3],
                     0};
    keys_ = &file_v3_;
  }
  return true;
}

}  // namespace vantor_tool
