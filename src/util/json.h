// JSON in and out. Output in the two forms the program writes: compact (answers, events) and
// two-space indented (files); invalid UTF-8 is replaced, never thrown on. Input nested at most
// kMaxJsonDepth deep, so that no value the core holds can exhaust the stack when it is copied,
// compared or written (those walks are recursive).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tessa {
using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;
}  // namespace tessa

namespace tessa::util {

inline constexpr std::size_t kMaxJsonDepth = 256;

std::string dump_compact(const json& value);
std::string dump_compact(const ordered_json& value);
std::string dump_pretty(const json& value);
std::string dump_pretty(const ordered_json& value);

// dump_pretty, refused with tessa::Error ("more than {max_bytes} bytes") as soon as the text
// would pass `max_bytes`; nothing larger is ever held.
std::string dump_pretty_within(const json& value, std::size_t max_bytes);

// Whether no array or object of the JSON text opens more than kMaxJsonDepth levels deep (brackets
// inside strings do not count). Exact for valid JSON; never lower than what a parser would build.
bool json_depth_within_limit(std::string_view text);

// Parses JSON text. Throws tessa::Error with a short text: "JSON nested deeper than 256 levels",
// "not valid JSON (line {}, column {})".
json parse_json(std::string_view text);

// As parse_json, keeping each object's members in the order of the text.
ordered_json parse_ordered_json(std::string_view text);

// As parse_json, but a discarded value (is_discarded()) on any failure.
json parse_json_or_discarded(std::string_view text);

}  // namespace tessa::util
