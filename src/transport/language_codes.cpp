#include "transport/language_codes.h"

namespace corvane::vantor {

const char* LanguageCode(int32_t value) noexcept {
  static constexpr const char* kCodes[] = {"",   "cz",    "da", "de",    "en",    "en_AU", "es",
                                           "fr", "fr_CA", "id", "it",    "ja",    "ko",    "nl",
                                           "nb", "no",    "pl", "pt",    "ru",    "sc",    "sv",
                                           "th", "tr",    "vi", "zh_TW", "zh_HK", "zh_CN"};
  if (value < 0 || value >= static_cast<int32_t>(sizeof(kCodes) / sizeof(kCodes[0]))) return "";
  return kCodes[value];
}

}  // namespace corvane::vantor
