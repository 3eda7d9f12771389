/*
 * Reads UTF-8 strictly through one decoder and builds most character-level helpers on it. The
 * loops that count, cut by characters or repair step by the length `decode` returns, or by one
 * byte after a bad sequence, so malformed text cannot stall them; trimming stops at a bad sequence
 * and keeps it. Functions that return views point into the caller's text, which must outlive them.
 * Lower-casing works on single bytes and leaves those outside A to Z alone.
 */
#include "util/text.h"

#include <simdjson.h>

#include <algorithm>
#include <cstdint>

namespace tessa::util {
namespace {

// Decodes one code point at `i`; returns its length, or 0 for an invalid sequence.
std::size_t decode(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len;
  // `min` is the smallest code point that needs this length. Bytes C0 80 decode to 0, below 0x80,
  // so the final check rejects them as overlong.
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // The whole sequence must fit before the loop reads its later bytes.
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::size_t end_without_white_space(std::string_view text, std::size_t start) {
  std::size_t end = text.size();
  while (end > start) {
    // Steps back over continuation bytes to a possible lead byte. For "a" plus U+3000 (4 bytes)
    // `k` goes from 3 to 1, three bytes decode, and `end` becomes 1.
    std::size_t k = end - 1;
    while (k > start && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80) --k;
    char32_t cp;
    auto n = decode(text, k, cp);
    // The character must finish exactly at `end`. In 20 80 the space is followed by a stray byte,
    // so nothing is trimmed.
    if (n == 0 || k + n != end || !is_white_space(cp)) break;
    end = k;
  }
  return end;
}

}  // namespace

char32_t next_char(std::string_view text, std::size_t& i) {
  char32_t cp;
  const std::size_t len = decode(text, i, cp);
  if (len == 0) {
    ++i;
    return 0xFFFD;
  }
  i += len;
  return cp;
}

std::string trim_end(std::string_view text) { return std::string(text.substr(0, end_without_white_space(text, 0))); }

std::string trim(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    char32_t cp;
    auto n = decode(text, start, cp);
    if (n == 0 || !is_white_space(cp)) break;
    start += n;
  }
  const std::size_t end = end_without_white_space(text, start);
  return std::string(text.substr(start, end - start));
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool ascii_lower_less(std::string_view a, std::string_view b) {
  auto lower = [](char c) {
    const auto u = static_cast<unsigned char>(c);
    // Unsigned values sort bytes from 0x80 up after ASCII, whether or not plain char is signed.
    return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u - 'A' + 'a') : u;
  };
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i)
    if (lower(a[i]) != lower(b[i])) return lower(a[i]) < lower(b[i]);
  return a.size() < b.size();
}

std::string_view cut_bytes(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // `text[end]` is the first byte left out; if it continues a character, the cut would split that
  // character. 61 C3 A9 cut at 2 backs up to 1 and keeps only "a".
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string cut_with_length(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::string out(cut_bytes(text, max_bytes));
  out += "... (" + std::to_string(text.size()) + " bytes)";
  return out;
}

std::string_view cut_chars(std::string_view text, std::size_t max_chars) {
  std::size_t i = 0, n = 0;
  while (i < text.size() && n < max_chars) {
    char32_t cp;
    auto len = decode(text, i, cp);
    i += len == 0 ? 1 : len;
    ++n;
  }
  return text.substr(0, i);
}

std::size_t count_chars(std::string_view text) {
  std::size_t i = 0, n = 0;
  while (i < text.size()) {
    char32_t cp;
    auto len = decode(text, i, cp);
    i += len == 0 ? 1 : len;
    ++n;
  }
  return n;
}

std::size_t count_utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size();) units += next_char(text, i) > 0xFFFF ? 2 : 1;
  return units;
}

bool is_valid_utf8(std::string_view text) {
  // simdjson's vectorised check keeps the rules of `decode`: no overlong forms, surrogates or code
  // points past U+10FFFF.
  return simdjson::validate_utf8(text.data(), text.size());
}

std::string valid_utf8(std::string_view text) {
  std::string out;
  // Only a starting size: each invalid byte grows to three bytes in the output.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp;
    auto len = decode(text, i, cp);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  return out;
}

// Empty text is blank; an invalid byte makes text non-blank, since trimming stops there.
bool is_blank(std::string_view text) { return end_without_white_space(text, 0) == 0; }

std::string join_lines(const std::vector<std::string_view>& lines, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (i > from) out += '\n';
    out.append(lines[i]);
  }
  return out;
}

std::vector<std::string_view> non_blank_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // After a final "\n" `start` equals the size, which substr still accepts; the empty last line is
  // then dropped as blank.
  while (start <= text.size()) {
    const auto nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!is_blank(line)) lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

}  // namespace tessa::util
