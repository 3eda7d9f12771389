/*
 * Converts chat messages from and to JSON, and tool calls to JSON only. The array positions read
 * here and the keys written here both follow the declared order of ChatMessage, so a new or moved
 * field has to change in step in both directions. Since provider_state is in neither form, a
 * message that goes through JSON comes back without it.
 */
#include "llm/provider.h"

#include "core/json_fields.h"

namespace tessa::llm {
ChatMessage chat_message_from_json(const json& value) {
  ChatMessage m;
  if (value.is_array()) {
    // The two checks differ only in their text: 2 elements report the expected six, 7 report
    // "fewer elements in array".
    if (value.size() < 6) throw core::invalid_length(value.size(), "struct ChatMessage with 6 elements");
    if (value.size() > 6) throw core::invalid_length(value.size(), "fewer elements in array");
    m.role = core::read_string(value[0]);
    m.content = core::read_string(value[1]);
    m.images = core::read_opt_strings(value[2]);
    m.tool_call_id = core::read_opt_string(value[3]);
    m.tool_name = core::read_opt_string(value[4]);
    // A JSON null leaves the optional unset; stored, it would count as present wherever only the
    // optional is tested.
    if (!value[5].is_null()) m.tool_calls = value[5];
    return m;
  }
  if (!value.is_object()) throw core::type_error(value, "struct ChatMessage");
  // Present fields are checked first (as the JSON reader meets them), a missing role last.
  auto role = value.find("role");
  if (role != value.end()) m.role = core::read_string(*role);
  // An absent content stays empty, whereas a present one must be a string.
  if (auto it = value.find("content"); it != value.end()) m.content = core::read_string(*it);
  if (auto it = value.find("images"); it != value.end()) m.images = core::read_opt_strings(*it);
  if (auto it = value.find("tool_call_id"); it != value.end()) m.tool_call_id = core::read_opt_string(*it);
  if (auto it = value.find("tool_name"); it != value.end()) m.tool_name = core::read_opt_string(*it);
  if (auto it = value.find("tool_calls"); it != value.end() && !it->is_null()) m.tool_calls = *it;
  if (role == value.end()) throw core::missing_field("role");
  return m;
}

ordered_json chat_message_to_json(const ChatMessage& m) {
  // An ordered_json keeps insertion order, so these assignments fix the order of the keys.
  ordered_json out = ordered_json::object();
  out["role"] = m.role;
  out["content"] = m.content;
  // An empty list is written as [] and an absent one as null, which keeps the two apart.
  out["images"] = m.images ? ordered_json(*m.images) : ordered_json(nullptr);
  out["tool_call_id"] = m.tool_call_id ? ordered_json(*m.tool_call_id) : ordered_json(nullptr);
  out["tool_name"] = m.tool_name ? ordered_json(*m.tool_name) : ordered_json(nullptr);
  out["tool_calls"] = m.tool_calls ? ordered_json(*m.tool_calls) : ordered_json(nullptr);
  return out;
}

ordered_json tool_call_to_json(const ToolCall& call) {
  ordered_json out = ordered_json::object();
  out["id"] = call.id;
  out["name"] = call.name;
  out["arguments"] = ordered_json(call.arguments);
  return out;
}

}  // namespace tessa::llm
