/*
 * Reads tool schemas, tool-call arguments and system text leniently, skipping or defaulting what
 * is malformed, and joins endpoint URLs.
 */
#include "llm/request_shapes.h"

namespace tessa::llm {

std::vector<ToolDeclaration> tool_declarations(const json& tools) {
  std::vector<ToolDeclaration> out;
  if (!tools.is_array()) return out;
  for (const auto& element : tools) {
    if (!element.is_object()) continue;
    auto function = element.find("function");
    if (function == element.end() || !function->is_object() || !function->contains("name")) continue;
    // The defaults are set first, so an absent description or parameters member leaves a complete
    // declaration.
    ToolDeclaration d{(*function)["name"], "", {{"type", "object"}}};
    if (auto it = function->find("description"); it != function->end()) d.description = *it;
    if (auto it = function->find("parameters"); it != function->end()) d.parameters = *it;
    out.push_back(std::move(d));
  }
  return out;
}

json tool_arguments_value(const json& function) {
  if (!function.is_object()) return json::object();
  auto it = function.find("arguments");
  if (it == function.end()) return json::object();
  if (!it->is_string()) return *it;
  // The text "{\"a\":1}" gives {"a":1}, but "5" gives the number 5, so callers cannot count on an
  // object.
  json parsed = util::parse_json_or_discarded(it->get_ref<const std::string&>());
  return parsed.is_discarded() ? json::object() : parsed;
}

std::string system_text(const std::vector<ChatMessage>& messages) {
  for (const auto& m : messages)
    if (m.role == "system") return m.content;
  return {};
}

// The path must bring its own leading "/": "base/v1//" with "/chat" gives "base/v1/chat", and with
// "chat" gives "base/v1chat".
std::string endpoint_url(std::string base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base.append(path);
}

}  // namespace tessa::llm
