/*
 * Converts bytes to Base64 and back by moving bits through an integer: the encoder takes three
 * bytes at a time as four 6-bit values, and the decoder gathers 6-bit values and emits a byte
 * whenever eight bits are ready. Both rest on kAlphabet, from which the reverse table is built at
 * compile time.
 */
#include "util/base64.h"

#include <array>
#include <cstdint>

namespace tessa::util {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Cannot be mistaken for a decoded value, as those end at 63.
constexpr std::uint8_t kOutside = 0xFF;

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> table{};
  for (auto& v : table) v = kOutside;
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}
constexpr auto kTable = make_table();

}  // namespace

std::string base64_encode(std::string_view bytes) {
  // Filled with "=" at full length, so the tail below only overwrites what carries data: "Hi"
  // becomes "SGk" and the last "=" stays.
  std::string out((bytes.size() + 2) / 3 * 4, '=');
  std::size_t o = 0;
  std::size_t i = 0;
  auto byte = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t n = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out[o++] = kAlphabet[n >> 18 & 63];
    out[o++] = kAlphabet[n >> 12 & 63];
    out[o++] = kAlphabet[n >> 6 & 63];
    out[o++] = kAlphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t n = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
    out[o++] = kAlphabet[n >> 18 & 63];
    out[o++] = kAlphabet[n >> 12 & 63];
    if (rest == 2) out[o++] = kAlphabet[n >> 6 & 63];
  }
  return out;
}

std::string base64_decode(std::string_view text) {
  std::string out;
  if (text.size() >= 4) out.reserve(text.size() / 4 * 3);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char ch : text) {
    if (ch == '=') break;
    const std::uint8_t v = kTable[static_cast<unsigned char>(ch)];
    if (v == kOutside) continue;
    // At most 6 bits are pending before a new character, so 24 bits are ample and older ones can
    // be cut off.
    buffer = (buffer << 6 | v) & 0xFFFFFF;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>(buffer >> bits & 0xFF));
    }
  }
  return out;
}

}  // namespace tessa::util
