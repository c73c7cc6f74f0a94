// The names of unique files, the same on every platform.
#include "platform/unique_file.h"

#include "platform/random_bits.h"

namespace corvane::vantor {
namespace {

constexpr size_t kTokenLength = 12;
// Matching is wider than making: tokens made here have 12 characters, but names with 1 to 64 are
// recognised, capitals included.
constexpr size_t kMaxTokenLength = 64;
constexpr char kTokenAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";

bool IsTokenChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

std::string UniqueFileToken() {
  unsigned char bytes[kTokenLength];
  OsRandomBytes(bytes, sizeof bytes);
  std::string token(kTokenLength, '0');
  for (size_t i = 0; i < kTokenLength; ++i) {
    // The minus 1 leaves out the terminating NUL, so the index stays in 0 to 35: byte 255 gives
    // 255 % 36 = 3, the character '3'.
    token[i] = kTokenAlphabet[bytes[i] % (sizeof kTokenAlphabet - 1)];
  }
  return token;
}

bool IsUniqueFileName(const std::string& name, const std::string& base, const std::string& suffix) {
  const size_t fixed = base.size() + 1 + suffix.size();
  // Ensures a token of at least one character, and keeps the indexing below in bounds with the
  // suffix clear of the dot. With base "a.db" and suffix ".tmp", fixed is 9, so lengths 10 to 73
  // pass.
  if (name.size() <= fixed || name.size() > fixed + kMaxTokenLength) return false;
  if (name.compare(0, base.size(), base) != 0 || name[base.size()] != '.') return false;
  if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
  for (size_t i = base.size() + 1; i < name.size() - suffix.size(); ++i) {
    if (!IsTokenChar(name[i])) return false;
  }
  return true;
}

}  // namespace corvane::vantor
