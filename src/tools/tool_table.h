// The tool table: one row per tool offered to the model, in the order it is offered. A row
// holds the tool's schema, the arm that serves it, whether the read-only modes keep it, how a
// batch groups its calls, its activity line and its failure label; the schemas, the tool
// dispatcher and the agent's batch all read them from here.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "tools/tool_context.h"
#include "util/json.h"

namespace tessa::tools {

// One parameter of a tool's schema.
struct ToolParam {
  const char* name;
  const char* type;
  const char* description;  // nullptr: no "description" key
};

// Listed: the schema has a "required" array (empty when no names are given). Absent: no such key.
enum class Required { Absent, Listed };

// Whether the read-only modes (plan, ask) offer the tool.
enum class ReadOnlyModes { keep, withhold };

// How a batch runs the call: runs of consecutive `read` calls side by side, runs of consecutive
// `task` calls side by side, every `single` call alone and in order.
enum class BatchClass { read, task, single };

using ToolArm = json (*)(const ToolContext& context, const json& arguments);
using ActivityLine = std::string (*)(const json& result);

struct ToolRow {
  const char* name;
  const char* description;
  std::initializer_list<ToolParam> params;
  Required required;
  std::initializer_list<const char*> required_names;
  ToolArm arm;  // nullptr: served by another subsystem through ToolContext::external_arms
  ReadOnlyModes read_only_modes;
  BatchClass batch;
  ActivityLine activity;      // nullptr: the activity line is the tool's name
  const char* failure_label;  // nullptr: the tool's name
};

// Every row, in the order offered to the model.
std::span<const ToolRow> tool_table();

// The row of exactly this name, or nullptr.
const ToolRow* find_tool(std::string_view name);

// The batch class of the row of exactly this name; `single` for a name without a row.
BatchClass batch_class(std::string_view name);

}  // namespace tessa::tools
