/*
 * Finds a tool by name, runs its arm and turns the JSON result or the exception into an outcome.
 * The run_tool_call overloads all end in the one taking a context pointer, which calls
 * dispatch_tool inside a try block; dispatch_tool and the argument helpers are free to throw. A
 * table row without an arm falls through to the arms supplied by the context.
 */
#include "tools/dispatcher.h"

#include <fmt/format.h>

#include <exception>

#include "core/json_fields.h"
#include "tools/tool_table.h"
#include "util/error.h"
#include "util/text.h"

namespace tessa::tools {
namespace {

constexpr std::size_t kDetailChars = 4000;

json external_arm(const ToolContext& context, const std::string& name, const json& arguments) {
  if (context.external_arms) {
    const auto it = context.external_arms->find(name);
    // An entry holding an empty function is treated like a missing one, since calling it would
    // throw std::bad_function_call.
    if (it != context.external_arms->end() && it->second) return it->second(context, arguments);
  }
  fail(fmt::format("{} is not available", name));
}

std::string outer_message(const std::exception& e) { return e.what(); }

std::string cut_detail(const std::string& pretty) {
  // The limit counts characters, not bytes: 4000 pass unchanged, while 4001 are cut to 4000 and
  // get the marker.
  if (util::count_chars(pretty) <= kDetailChars) return pretty;
  return std::string(util::cut_chars(pretty, kDetailChars)) + "\n... (truncated)";
}

}  // namespace

std::string required_string_arg(const json& arguments, std::string_view key) {
  if (const std::string* text = core::string_member(arguments, key)) return *text;
  fail(fmt::format("missing string argument '{}'", key));
}

bool true_arg(const json& arguments, std::string_view key) {
  const json* value = core::member(arguments, key);
  return value && value->is_boolean() && value->get<bool>();
}

void emit_stdout_line(std::vector<std::string>& lines, const ConsoleLineSink& sink, std::string line) {
  // The sink must come first: the next statement moves the text out of `line`.
  if (sink) sink("stdout", line);
  lines.push_back(std::move(line));
}

std::string activity_summary(std::string_view name, const json& result) {
  const ToolRow* row = find_tool(name);
  return row && row->activity ? row->activity(result) : std::string(name);
}

std::string failure_label(std::string_view name) {
  const ToolRow* row = find_tool(name);
  return row && row->failure_label ? std::string(row->failure_label) : std::string(name);
}

json dispatch_tool(const ToolContext& context, std::string_view raw_name, const json& arguments) {
  // Checked before the lookup, so a stopped run reports "cancelled" even for an unknown name.
  if (context.cancelled()) fail("cancelled");
  const std::string name = util::trim(raw_name);
  const ToolRow* row = find_tool(name);
  if (!row) fail(fmt::format("unknown tool: {}", name));
  return row->arm ? row->arm(context, arguments) : external_arm(context, name, arguments);
}

ToolOutcome run_tool_call(const ToolContext* context, std::string_view name, const json& arguments) {
  ToolOutcome outcome;
  try {
    // Thrown inside the try block so that a missing project becomes an ordinary failed outcome.
    if (!context) fail("project tools require an open project");
    const json result = dispatch_tool(*context, name, arguments);
    // The summary and both texts are built inside the try block too, so an exception from any of
    // them also gives a failed outcome. That is why the handlers set every field again.
    outcome.summary = activity_summary(name, result);
    outcome.content = util::dump_compact(result);
    outcome.detail = cut_detail(util::dump_pretty(result));
    outcome.ok = true;
  } catch (const std::exception& e) {
    const std::string message = outer_message(e);
    outcome.summary = fmt::format("{} failed: {}", failure_label(name), message);
    outcome.content = "ERROR: " + message;
    outcome.detail.reset();
    outcome.ok = false;
  } catch (...) {
    outcome = ToolOutcome{fmt::format("{} failed: {}", failure_label(name), "unexpected failure"),
                          "ERROR: unexpected failure", std::nullopt, false};
  }
  return outcome;
}

ToolOutcome run_tool_call(const std::optional<ToolContext>& context, std::string_view name,
                          const json& arguments) {
  return run_tool_call(context ? &*context : nullptr, name, arguments);
}

ToolOutcome run_tool_call(const ToolContext* context, const llm::ToolCall& call) {
  return run_tool_call(context, call.name, call.arguments);
}

}  // namespace tessa::tools
