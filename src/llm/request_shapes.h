// Pieces of a request that several protocols build alike:
//   ToolDeclaration / tool_declarations  the tool schema array as name, description, parameters
//   tool_arguments_value                 a stored tool call's arguments as a JSON value
//   system_text                          the content of the first "system" message
//   endpoint_url                         a base URL without trailing "/" followed by a path
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "llm/provider.h"

#include "util/json.h"

namespace tessa::llm {

struct ToolDeclaration {
  json name;         // copied whatever its JSON type
  json description;  // "" when absent
  json parameters;   // {"type": "object"} when absent
};

// One declaration per element that is an object whose "function" is an object with a "name";
// other elements (and a `tools` value that is not an array) give nothing.
std::vector<ToolDeclaration> tool_declarations(const json& tools);

// The "arguments" of a call's "function" object: JSON text is parsed (text that does not parse
// gives {}), any other value is taken unchanged, and a missing member gives {}.
json tool_arguments_value(const json& function);

std::string system_text(const std::vector<ChatMessage>& messages);

std::string endpoint_url(std::string base, std::string_view path);

}  // namespace tessa::llm
