/*
 * Turns JSON values into C++ values and words the failures. The strict readers check the type,
 * then the range or content, and build their errors through describe_json, which renders the
 * offending value using float_text and quoted. The sequence and optional readers apply a
 * single-value reader, so their elements fail with the same texts. The lenient lookups at the end
 * go through member() and never throw for a wrong shape; the pointers they and the field lookups
 * return point into the caller's object and last only as long as it does.
 */
#include "core/json_fields.h"

#include <cmath>

#include <fmt/format.h>

#include "util/error.h"
#include "util/text.h"

namespace tessa::core {
namespace {

constexpr std::size_t kQuotedLimit = 200;

// A float as the reader's messages show it: the shortest round-trip digits written out without an
// exponent, with ".0" added to whole numbers (1.5, 100.0, 0.0000001).
std::string float_text(double d) {
  // fmt switches to an exponent for very large or small values, for example "1e-07"; the block
  // below moves the decimal point to write such a value out.
  std::string text = fmt::format("{}", d);
  const auto e = text.find('e');
  if (e != std::string::npos) {
    const int exponent = std::stoi(text.substr(e + 1));
    std::string mantissa = text.substr(0, e);
    const bool negative = !mantissa.empty() && mantissa[0] == '-';
    if (negative) mantissa.erase(0, 1);
    const auto dot = mantissa.find('.');
    std::string digits = mantissa;
    // Number of digits before the decimal point, which without a dot is the whole mantissa. The
    // sign was taken off first so that it is not counted as a digit.
    int point = static_cast<int>(mantissa.size());
    if (dot != std::string::npos) {
      digits.erase(dot, 1);
      point = static_cast<int>(dot);
    }
    point += exponent;
    if (point <= 0) {
      // For 1e-07, point is 1 - 7 = -6: six zeros after "0." and then the digit give 0.0000001.
      digits = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (point >= static_cast<int>(digits.size())) {
      // For 1.5e+20 the digits are "15" and point is 1 + 20 = 21, so 19 zeros are appended.
      digits += std::string(static_cast<std::size_t>(point) - digits.size(), '0');
    } else {
      digits.insert(static_cast<std::size_t>(point), ".");
    }
    text = (negative ? "-" : "") + digits;
  }
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

// A string as the reader's messages quote it: in double quotes, with quotes, backslashes and
// control characters escaped (\t, \n, \r, \0, else \u{hex}); other characters as they are.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  // Read as unsigned so that the bytes of a multi-byte UTF-8 character are 0x80 or more and pass
  // through unchanged; as negative chars they would fall under the control-character test below.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F)
          out += fmt::format("\\u{{{:x}}}", c);
        else
          out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

std::string describe_json(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>() ? "true" : "false");
    case json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    // Kept apart from the signed case, since a value above INT64_MAX would print as negative
    // there.
    case json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case json::value_t::number_float:
      return fmt::format("floating point `{}`", float_text(v.get<double>()));
    case json::value_t::string: {
      // A long value is quoted cut, with its length: an error never echoes megabytes back.
      const auto& text = v.get_ref<const std::string&>();
      // The limit counts bytes of the raw text before escaping, so the quoted form can be longer
      // than 200.
      if (text.size() <= kQuotedLimit) return "string " + quoted(text);
      return fmt::format("string {}... ({} bytes)", quoted(std::string(util::cut_bytes(text, kQuotedLimit))),
                         text.size());
    }
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    // Reached by the library's remaining kinds, binary and discarded values.
    default:
      return "value";
  }
}

DecodeError type_error(const json& found, std::string_view expected) {
  return DecodeError(fmt::format("invalid type: {}, expected {}", describe_json(found), expected));
}
DecodeError value_error(const json& found, std::string_view expected) {
  return DecodeError(fmt::format("invalid value: {}, expected {}", describe_json(found), expected));
}
DecodeError missing_field(std::string_view field) { return DecodeError(fmt::format("missing field `{}`", field)); }
DecodeError invalid_length(std::size_t got, std::string_view expected) {
  return DecodeError(fmt::format("invalid length {}, expected {}", got, expected));
}

std::string read_string(const json& v) {
  if (!v.is_string()) throw type_error(v, "a string");
  return v.get<std::string>();
}
bool read_bool(const json& v) {
  if (!v.is_boolean()) throw type_error(v, "a boolean");
  return v.get<bool>();
}
double read_f64(const json& v) {
  // Integers are accepted too, so 3 reads as 3.0; beyond 2^53 an integer may be rounded to the
  // nearest double.
  if (!v.is_number()) throw type_error(v, "f64");
  return v.get<double>();
}
// A non-negative integer no larger than `max`; a JSON value built in code may hold a
// non-negative number as a signed integer, so the sign is checked, not the storage type.
static std::uint64_t read_unsigned(const json& v, std::uint64_t max, std::string_view expected) {
  // Must come before the signed test, because is_number_integer is true for unsigned values as
  // well, and a large one fetched as int64 would turn negative and be refused.
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() > max) throw value_error(v, expected);
    return v.get<std::uint64_t>();
  }
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    // The sign is tested before the cast: -1 cast to unsigned is UINT64_MAX, which would pass as a
    // valid u64.
    if (n < 0 || static_cast<std::uint64_t>(n) > max) throw value_error(v, expected);
    return static_cast<std::uint64_t>(n);
  }
  // A float ends here even when whole, so 1.0 is a type error, not the number 1.
  throw type_error(v, expected);
}
// The cast loses nothing, as larger values were refused against the maximum.
std::uint32_t read_u32(const json& v) { return static_cast<std::uint32_t>(read_unsigned(v, 0xFFFFFFFFull, "u32")); }
std::uint64_t read_u64(const json& v) { return read_unsigned(v, UINT64_MAX, "u64"); }
// A sequence of texts, each read by `read`.
static std::vector<std::string> read_text_sequence(const json& v, std::string (*read)(const json&)) {
  // An empty array gives an empty vector. The first element that `read` refuses fails the whole
  // sequence, and the error describes that element without its position.
  if (!v.is_array()) throw type_error(v, "a sequence");
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& e : v) out.push_back(read(e));
  return out;
}
std::vector<std::string> read_strings(const json& v) { return read_text_sequence(v, read_string); }

std::optional<std::string> read_opt_string(const json& v) {
  if (v.is_null()) return std::nullopt;
  return read_string(v);
}

std::string read_plain_string(const json& v) {
  std::string text = read_string(v);
  if (text.find('\0') != std::string::npos) throw value_error(v, "a string without NUL characters");
  return text;
}
std::vector<std::string> read_plain_strings(const json& v) { return read_text_sequence(v, read_plain_string); }
std::optional<std::string> read_opt_plain_string(const json& v) {
  if (v.is_null()) return std::nullopt;
  return read_plain_string(v);
}
std::optional<std::vector<std::string>> read_opt_strings(const json& v) {
  if (v.is_null()) return std::nullopt;
  return read_strings(v);
}

// A field that is present but null is returned, not reported as missing; the reader applied to it
// decides whether null is acceptable.
const json& required_field(const json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) throw missing_field(key);
  return *it;
}

const json* optional_field(const json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

// A null field yields a pointer to the null value, unlike optional_field, which answers nullptr
// for it.
const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const std::string* string_member(const json& object, std::string_view key) {
  const json* v = member(object, key);
  return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

// 5 reads as 5, while -1, 5.0 and "5" read as none. Both integer storage types are tried because a
// number set in code may be stored signed.
std::optional<std::uint64_t> optional_count_member(const json& object, std::string_view key) {
  const json* v = member(object, key);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
  return std::nullopt;
}

// A real 0 and an unusable field look the same here; optional_count_member tells them apart.
std::uint64_t count_member(const json& object, std::string_view key) {
  return optional_count_member(object, key).value_or(0);
}

}  // namespace tessa::core
