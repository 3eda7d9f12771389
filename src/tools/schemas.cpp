/*
 * Turns tool table rows into function-definition JSON and cuts such lists down for restricted
 * runs. The full list follows table order; both filters work on whatever list they are given,
 * judge an entry by its name alone and copy what stays. The read-only filter looks the name up in
 * the table again, so the row's mode setting never appears in the JSON.
 */
#include "tools/schemas.h"

#include "tools/tool_table.h"

namespace tessa::tools {
namespace {

json entry(const ToolRow& tool) {
  json parameters = {{"type", "object"}};
  if (tool.params.size() > 0) {
    json properties = json::object();
    for (const auto& p : tool.params) {
      json schema = {{"type", p.type}};
      if (p.description) schema["description"] = p.description;
      properties[p.name] = std::move(schema);
    }
    parameters["properties"] = std::move(properties);
  }
  // Listed with no names still writes an empty array; otherwise the key is absent.
  if (tool.required == Required::Listed) {
    json required = json::array();
    for (const char* name : tool.required_names) required.push_back(name);
    parameters["required"] = std::move(required);
  }
  return json{{"type", "function"},
              {"function", {{"name", tool.name}, {"description", tool.description}, {"parameters", parameters}}}};
}

// The pointer leads into `entry`, so it must not outlive or survive a change to it.
const std::string* entry_name(const json& entry) {
  static const json::json_pointer kName("/function/name");
  if (!entry.contains(kName)) return nullptr;
  const json& name = entry.at(kName);
  return name.is_string() ? name.get_ptr<const std::string*>() : nullptr;
}

template <typename Drop>
json filtered(const json& list, Drop drop) {
  json out = json::array();
  if (!list.is_array()) return out;
  for (const auto& e : list) {
    const std::string* name = entry_name(e);
    if (name && drop(*name)) continue;
    out.push_back(e);
  }
  return out;
}

}  // namespace

json tool_definitions() {
  json list = json::array();
  for (const auto& tool : tool_table()) list.push_back(entry(tool));
  return list;
}

json subagent_tool_definitions(const json& list) {
  return filtered(list, [](const std::string& name) { return name == "task"; });
}

bool withheld_when_read_only(std::string_view name) {
  const ToolRow* row = find_tool(name);
  // A name without a table row counts as withheld, so a new tool needs a row before read-only
  // modes offer it.
  return !row || row->read_only_modes == ReadOnlyModes::withhold;
}

json read_only_tool_definitions(const json& list, bool read_only) {
  return filtered(list, [read_only](const std::string& name) { return read_only && withheld_when_read_only(name); });
}

}  // namespace tessa::tools
