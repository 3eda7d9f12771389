/*
 * Checks base64 encoding against known texts, and decoding against malformed input, which yields
 * whatever bytes can be recovered.
 */
#include "util/base64.h"

#include <gtest/gtest.h>

namespace tessa::util {
namespace {

TEST(Base64, EncodesAndDecodesLeniently) {
  EXPECT_EQ(base64_encode("hi"), "aGk=");
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("foob"), "Zm9vYg==");
  EXPECT_EQ(base64_encode(std::string("\xfb\xff", 2)), "+/8=");
  // Decoding stops at the first "=" and passes over foreign characters, "-" and "_" included. A
  // lone letter carries 6 bits, too few for a byte.
  struct Case {
    std::string text, bytes;
  } cases[] = {
      {"aGk=", "hi"}, {"aGk", "hi"},   {"aG k=", "hi"}, {"aGk=aGk=", "hi"}, {"", ""},
      {"=", ""},      {"====", ""},    {"!!!!", ""},    {"Q", ""},          {"-_8=", ""}, {"+/8=", std::string("\xfb\xff", 2)},
  };
  for (const auto& c : cases) EXPECT_EQ(base64_decode(c.text), c.bytes) << c.text;
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  EXPECT_EQ(base64_decode(base64_encode(all)), all);
  // A data URL prefix is not stripped; its letters are decoded too.
  EXPECT_NE(base64_decode("data:image/png;base64," + base64_encode("hi")), "hi");
}

}  // namespace
}  // namespace tessa::util
