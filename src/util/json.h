// JSON output in the two forms the program writes: compact (answers, events) and
// two-space indented (files). Invalid UTF-8 is replaced, never thrown on.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace tessa {
using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;
}  // namespace tessa

namespace tessa::util {

std::string dump_compact(const json& value);
std::string dump_compact(const ordered_json& value);
std::string dump_pretty(const json& value);
std::string dump_pretty(const ordered_json& value);

}  // namespace tessa::util
