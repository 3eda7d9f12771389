/*
 * Writes and parses JSON through nlohmann's library, with limits around it. Every parse first
 * scans the raw text for nesting depth, so text that is too deep never reaches the parser. The
 * throwing parsers share one template that turns a byte position into line and column, while the
 * bounded writer stops the serializer by throwing from its output.
 */
#include "util/json.h"

#include <fmt/format.h>

#include "util/error.h"

namespace tessa::util {
namespace {

// Collects the writer's output and stops it once the text would pass the limit.
class BoundedOutput : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  BoundedOutput(std::string& out, std::size_t max) : out_(out), max_(max) {}
  void write_character(char c) override { write_characters(&c, 1); }
  void write_characters(const char* s, std::size_t length) override {
    // Written as a subtraction so that the sum cannot overflow; out_ starts empty and never passes
    // max_. With a limit of 10 and 8 bytes held, 2 more are accepted and 3 refused.
    if (length > max_ - out_.size()) fail(fmt::format("more than {} bytes", max_));
    out_.append(s, length);
  }

 private:
  std::string& out_;
  std::size_t max_;
};

// Line and column (both from 1) of the byte at `offset` (from 0).
std::pair<std::size_t, std::size_t> line_and_column(std::string_view text, std::size_t offset) {
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return {line, column};
}

}  // namespace

// An indent of -1 puts everything on one line, and `false` leaves non-ASCII characters unescaped.
std::string dump_compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }
std::string dump_compact(const ordered_json& value) {
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}
std::string dump_pretty(const json& value) { return value.dump(2, ' ', false, json::error_handler_t::replace); }
std::string dump_pretty(const ordered_json& value) {
  return value.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

std::string dump_pretty_within(const json& value, std::size_t max_bytes) {
  std::string out;
  // The serializer is driven directly because value.dump() would build the whole text before its
  // size could be checked.
  nlohmann::detail::serializer<json> writer(std::make_shared<BoundedOutput>(out, max_bytes), ' ',
                                            json::error_handler_t::replace);
  writer.dump(value, true, false, 2);
  return out;
}

bool json_depth_within_limit(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Skips the escaped character, so that \" does not end the string.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

namespace {

template <typename Json>
Json parse_within_limit(std::string_view text) {
  if (!json_depth_within_limit(text)) fail(fmt::format("JSON nested deeper than {} levels", kMaxJsonDepth));
  try {
    return Json::parse(text);
  } catch (const typename Json::parse_error& e) {
    const auto [line, column] = line_and_column(text, e.byte > 0 ? e.byte - 1 : 0);
    fail(fmt::format("not valid JSON (line {}, column {})", line, column));
  }
}

}  // namespace

json parse_json(std::string_view text) { return parse_within_limit<json>(text); }
ordered_json parse_ordered_json(std::string_view text) { return parse_within_limit<ordered_json>(text); }

json parse_json_or_discarded(std::string_view text) {
  if (!json_depth_within_limit(text)) return json(json::value_t::discarded);
  return json::parse(text, nullptr, /*allow_exceptions=*/false);
}

}  // namespace tessa::util
