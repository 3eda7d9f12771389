// Reading fields of JSON values, the one family of readers for records, command arguments and
// streamed replies. The strict readers throw DecodeError with the texts below; the lenient lookups
// answer "nothing" for an absent field or a value of the wrong type.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace tessa::core {

// A decoding failure's cause text (before wrapping with the key and command).
class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The reader's texts, for records that decode their own fields:
//   type_error(found, "a string")  -> "invalid type: string \"x\", expected a string"
//   value_error(found, "u32")      -> "invalid value: integer `-1`, expected u32"
//   missing_field("sessionId")     -> "missing field `sessionId`"
std::string describe_json(const json& found);
DecodeError type_error(const json& found, std::string_view expected);
DecodeError value_error(const json& found, std::string_view expected);
DecodeError missing_field(std::string_view field);
DecodeError invalid_length(std::size_t got, std::string_view expected);

// Field readers for records (throw DecodeError with the texts above).
std::string read_string(const json& v);
bool read_bool(const json& v);
double read_f64(const json& v);
std::uint32_t read_u32(const json& v);
std::uint64_t read_u64(const json& v);
std::vector<std::string> read_strings(const json& v);
// null reads as none; anything else as read_string / read_strings.
std::optional<std::string> read_opt_string(const json& v);
std::optional<std::vector<std::string>> read_opt_strings(const json& v);

// Texts that become a path, an address or a process argument, where a NUL would cut them short: a
// NUL is refused with value_error(found, "a string without NUL characters").
std::string read_plain_string(const json& v);
std::vector<std::string> read_plain_strings(const json& v);
std::optional<std::string> read_opt_plain_string(const json& v);

// Fields of an object (the caller has checked that `object` is one).
const json& required_field(const json& object, std::string_view key);  // throws missing_field
const json* optional_field(const json& object, std::string_view key);  // absent or null: nullptr

// Lenient lookups for replies of outside services: a value that is not an object, an absent field or a
// field of another type reads as nothing.
const json* member(const json& object, std::string_view key);
const std::string* string_member(const json& object, std::string_view key);
// A non-negative integer field; none (or 0) when absent, negative or not an integer.
std::optional<std::uint64_t> optional_count_member(const json& object, std::string_view key);
std::uint64_t count_member(const json& object, std::string_view key);

}  // namespace tessa::core
