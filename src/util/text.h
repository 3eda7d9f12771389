// Text helpers shared by the subsystems: Unicode-aware trimming, cuts on character
// boundaries, ASCII lower-casing and UTF-8 repair.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tessa::util {

// Removes Unicode White_Space characters from both ends of UTF-8 text.
std::string trim(std::string_view text);

// Removes Unicode White_Space characters from the end only.
std::string trim_end(std::string_view text);

// Lower-cases the letters A to Z only.
std::string ascii_lower(std::string_view text);

// Whether `a` sorts before `b` byte by byte (unsigned) with A to Z read as a to z; a prefix first.
bool ascii_lower_less(std::string_view a, std::string_view b);

// The longest prefix of `text` of at most `max_bytes` bytes that ends on a UTF-8 character boundary.
std::string_view cut_bytes(std::string_view text, std::size_t max_bytes);

// The first `max_chars` Unicode scalar values (code points) of `text`.
std::string_view cut_chars(std::string_view text, std::size_t max_chars);

// The number of code points in `text` (invalid bytes count one each).
std::size_t count_chars(std::string_view text);

// `text` with invalid UTF-8 sequences replaced by U+FFFD.
std::string valid_utf8(std::string_view text);

// Whether `text` is valid UTF-8.
bool is_valid_utf8(std::string_view text);

}  // namespace tessa::util
