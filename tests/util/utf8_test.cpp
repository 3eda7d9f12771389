#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/text.h"

namespace tessa::util {
namespace {

// A bad byte is one U+FFFD and decoding goes on at the next byte, so nothing valid after it is lost.
TEST(Utf8, DecodesCharactersAndReplacesEachBadByte) {
  struct Case {
    std::string text;
    std::vector<char32_t> chars;
  } cases[] = {
      {"a/", {U'a', U'/'}},
      {"\xC3\xA9", {0xE9}},
      {"\xE2\x82\xAC", {0x20AC}},
      {"\xF0\x9F\x98\x80", {0x1F600}},
      {"\xC0\x80", {0xFFFD, 0xFFFD}},              // overlong
      {"\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},  // a surrogate
      {"\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},  // above U+10FFFF
      {"\xE2\x82x", {0xFFFD, 0xFFFD, U'x'}},       // cut short by a plain byte
      {"x\xE2\x82", {U'x', 0xFFFD, 0xFFFD}},       // cut short by the end
      {"\x80\xC3\xA9", {0xFFFD, 0xE9}},            // a stray continuation byte
  };
  for (const auto& c : cases) {
    std::vector<char32_t> got;
    for (std::size_t i = 0; i < c.text.size();) got.push_back(next_char(c.text, i));
    EXPECT_EQ(got, c.chars) << c.text;
  }
}

TEST(Utf8, CountsUtf16Units) {
  EXPECT_EQ(count_utf16_units(""), 0u);
  EXPECT_EQ(count_utf16_units("ab\xC3\xA9\xE2\x82\xAC"), 4u);
  EXPECT_EQ(count_utf16_units("\xF0\x9F\x98\x80x"), 3u);  // a surrogate pair and one more
  EXPECT_EQ(count_utf16_units("\xF0\x9F"), 2u);          // two bad bytes, one unit each
}

}  // namespace
}  // namespace tessa::util
