// Decoding of command arguments from the page's JSON object, with the exact error texts
// the page receives ("invalid args `{key}` for command `{cmd}`: {cause}").
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/json.h"

namespace tessa::app {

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

class Args {
 public:
  Args(std::string command, json body, bool raw_bytes = false);

  const std::string& command() const { return command_; }
  const json& body() const { return body_; }

  std::string text(const char* key) const;
  std::optional<std::string> opt_text(const char* key) const;
  bool boolean(const char* key) const;
  double number(const char* key) const;
  std::uint32_t u32(const char* key) const;
  std::vector<std::string> texts(const char* key) const;
  json value(const char* key) const;                 // null accepted as a value
  std::optional<json> opt_value(const char* key) const;  // null = absent

  // A record: `decode` reads the present value and throws DecodeError for its own fields.
  template <typename F>
  auto record(const char* key, F&& decode) const -> decltype(decode(std::declval<const json&>())) {
    const json& v = required(key);
    try {
      return decode(v);
    } catch (const DecodeError& e) {
      throw wrap(key, e.what());
    }
  }

  // The wrapped error for a key and a cause text.
  Error wrap(const char* key, const std::string& cause) const;

 private:
  const json* find(const char* key) const;
  const json& required(const char* key) const;

  std::string command_;
  json body_;
  bool raw_bytes_;
};

}  // namespace tessa::app
