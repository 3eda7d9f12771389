/*
 * Shortens a text by counting characters, not bytes, so a cut does not split a multi-byte
 * character.
 */
#include "agent/text_trim.h"

#include "util/text.h"

namespace tessa::agent {
namespace {

// Byte offset of character number `index` (counted from 0).
std::size_t byte_offset(std::string_view text, std::size_t index) { return util::cut_chars(text, index).size(); }

}  // namespace

std::string trim_for_conversation(std::string_view text, std::size_t limit) {
  const std::size_t n = util::count_chars(text);
  if (n <= limit) return std::string(text);
  if (limit <= kTrimMarker.size()) return std::string(util::cut_chars(text, limit));
  const std::size_t room = limit - kTrimMarker.size();
  // With room for 100 characters, integer division gives a head of 66 and a tail of 34; the tail
  // takes the rounding remainder.
  const std::size_t head = 2 * room / 3;
  const std::size_t tail = room - head;
  std::string out(util::cut_chars(text, head));
  out += kTrimMarker;
  out += text.substr(byte_offset(text, n - tail));
  return out;
}

}  // namespace tessa::agent
