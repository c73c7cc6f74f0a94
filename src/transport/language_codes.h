// The language codes the workers send for the LanguageInfo setting.
#pragma once

#include <cstdint>

namespace corvane::vantor {

// The code for `value` ("en_AU" for 5); "" for 0 and for values without one.
const char* LanguageCode(int32_t value) noexcept;

}  // namespace corvane::vantor
