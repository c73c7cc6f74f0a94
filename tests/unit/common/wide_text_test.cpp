#include "common/wide_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace corvane::vantor {
namespace {

// U+1F600 is one wchar_t on Linux and a surrogate pair on Windows.
const std::wstring kText = L"ab\U0001F600c";

TEST(WholeCharacterPrefix, NeverKeepsHalfAPair) {
  for (size_t max = 0; max <= kText.size() + 1; ++max) {
    const size_t kept = WholeCharacterPrefix(kText, max);
    SCOPED_TRACE(max);
    EXPECT_LE(kept, max);
    EXPECT_LE(kept, kText.size());
    EXPECT_GE(kept + 1, std::min(max, kText.size()));
    if (kept > 0) {
      EXPECT_FALSE(IsHighSurrogate(kText[kept - 1]));
    }
  }
}

TEST(WholeCharacterPrefix, CutsBeforeThePair) {
  if constexpr (sizeof(wchar_t) == 2) {
    ASSERT_EQ(kText.size(), 5u);
    EXPECT_EQ(WholeCharacterPrefix(kText, 3), 2u);  // the pair would be split
    EXPECT_EQ(WholeCharacterPrefix(kText, 4), 4u);  // the pair is whole
  } else {
    ASSERT_EQ(kText.size(), 4u);
    EXPECT_EQ(WholeCharacterPrefix(kText, 3), 3u);  // one unit, one character
  }
  EXPECT_EQ(WholeCharacterPrefix(kText, 2), 2u);
  EXPECT_EQ(WholeCharacterPrefix(std::wstring_view(), 3), 0u);
}

}  // namespace
}  // namespace corvane::vantor
