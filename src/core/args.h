// Decoding of a command's arguments from the page's JSON object, with the exact error texts
// the page receives ("invalid args `{key}` for command `{cmd}`: {cause}").
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json_fields.h"
#include "util/error.h"
#include "util/json.h"

namespace tessa::core {

class Args {
 public:
  Args(std::string command, json body, bool raw_bytes = false);

  const std::string& command() const { return command_; }
  const json& body() const { return body_; }

  // Texts of the page: a NUL in one is refused (read_plain_string), since most become a path, an
  // address or a process argument. free_text takes any text, for what is only shown or stored.
  std::string text(const char* key) const;
  std::optional<std::string> opt_text(const char* key) const;
  std::string free_text(const char* key) const;
  std::optional<std::string> opt_free_text(const char* key) const;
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

}  // namespace tessa::core
