// Cutting text on character boundaries: by bytes (never inside a UTF-8 sequence) and by code points.
#include "util/text.h"

#include <gtest/gtest.h>

#include <string>

namespace tessa::util {
namespace {

// ASCII, two-, three- and four-byte characters.
const std::string kMixed = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z

TEST(CutBytes, EndsOnTheLastWholeCharacterThatFits) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string want;
  } cases[] = {
      {"", 0, ""},
      {"abc", 5, "abc"},
      {"abc", 3, "abc"},
      {"abc", 2, "ab"},
      {"abc", 0, ""},
      {"a\xC3\xA9", 2, "a"},                  // inside é
      {"\xE2\x82\xAC" "x", 2, ""},             // inside €
      {"\xE2\x82\xAC" "x", 3, "\xE2\x82\xAC"},
      {"a\xF0\x9F\x98\x80", 4, "a"},          // inside 😀
      {"\xFF\xFE" "a", 1, "\xFF"},            // bytes that start no sequence are cut between
  };
  for (const auto& c : cases) EXPECT_EQ(cut_bytes(c.text, c.max), c.want) << c.text << " / " << c.max;
}

TEST(CutBytes, EveryLimitGivesTheLongestValidPrefix) {
  for (std::size_t max = 0; max <= kMixed.size() + 1; ++max) {
    const auto cut = cut_bytes(kMixed, max);
    EXPECT_LE(cut.size(), max);
    EXPECT_TRUE(is_valid_utf8(cut)) << max;
    EXPECT_EQ(kMixed.compare(0, cut.size(), cut), 0);
    if (cut.size() < kMixed.size()) {
      // The next character would not have fitted.
      const auto next = cut_chars(kMixed.substr(cut.size()), 1);
      EXPECT_GT(cut.size() + next.size(), max) << max;
    }
  }
}

TEST(CutChars, CountsCodePointsAndInvalidBytesOneEach) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string want;
    std::size_t count;  // count_chars(text)
  } cases[] = {
      {"", 3, "", 0},
      {"abc", 0, "", 3},
      {"abc", 5, "abc", 3},
      {"h\xC3\xA9llo", 2, "h\xC3\xA9", 5},
      {kMixed, 4, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 5},
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 1, "\xF0\x9F\x98\x80", 2},
      {"\xFF" "a", 1, "\xFF", 2},
      {"a\xE2\x82", 2, "a\xE2", 3},  // a sequence cut short at the end: its bytes count one each
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cut_chars(c.text, c.max), c.want) << c.text << " / " << c.max;
    EXPECT_EQ(count_chars(c.text), c.count) << c.text;
  }
}

TEST(CutWithLength, LongTextIsCutOnACharacterAndSaysItsLength) {
  EXPECT_EQ(cut_with_length("short", 5), "short");
  EXPECT_EQ(cut_with_length("abcdef", 3), "abc... (6 bytes)");
  EXPECT_EQ(cut_with_length("a\xC3\xA9z", 2), "a... (4 bytes)");
}

}  // namespace
}  // namespace tessa::util
