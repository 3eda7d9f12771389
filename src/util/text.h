// Text helpers shared by the subsystems: the one UTF-8 decoder, Unicode-aware trimming, cuts on
// character boundaries, ASCII lower-casing, UTF-8 repair and joining lines.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tessa::util {

// Decodes the code point that starts at byte `i` of `text` and moves `i` past it. A byte that
// starts no valid sequence (overlong, surrogate, cut short) decodes as U+FFFD and moves `i` by one.
char32_t next_char(std::string_view text, std::size_t& i);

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

// `text` when it holds at most `max_bytes` bytes; else its cut_bytes prefix followed by
// "... ({size} bytes)", so that a message quoting outside input stays short and says how long it was.
std::string cut_with_length(std::string_view text, std::size_t max_bytes);

// The first `max_chars` Unicode scalar values (code points) of `text`.
std::string_view cut_chars(std::string_view text, std::size_t max_chars);

// The number of code points in `text` (invalid bytes count one each).
std::size_t count_chars(std::string_view text);

// The number of UTF-16 code units `text` takes (two for a code point above U+FFFF; an invalid
// byte counts one).
std::size_t count_utf16_units(std::string_view text);

// `text` with invalid UTF-8 sequences replaced by U+FFFD.
std::string valid_utf8(std::string_view text);

// Whether `text` is valid UTF-8.
bool is_valid_utf8(std::string_view text);

// Whether `text` holds nothing but Unicode White_Space.
bool is_blank(std::string_view text);

// `lines[from..]` joined with "\n" between them.
std::string join_lines(const std::vector<std::string_view>& lines, std::size_t from = 0);

// The lines of `text` (split at "\n", a "\r" before it dropped) that are not blank.
std::vector<std::string_view> non_blank_lines(std::string_view text);

}  // namespace tessa::util
