#include "tools/dispatcher.h"

#include <fmt/format.h>

#include <exception>

#include "tools/command_tools.h"
#include "tools/file_tools.h"
#include "tools/fs_tools.h"
#include "tools/search_tools.h"
#include "util/error.h"
#include "util/text.h"

namespace tessa::tools {
namespace {

constexpr std::size_t kDetailChars = 4000;

std::string text_key(const json& result, const char* key) {
  if (result.is_object()) {
    auto it = result.find(key);
    if (it != result.end() && it->is_string()) return it->get<std::string>();
  }
  return "?";
}

std::size_t array_len(const json& result, const char* key) {
  if (result.is_object()) {
    auto it = result.find(key);
    if (it != result.end() && it->is_array()) return it->size();
  }
  return 0;
}

std::uint64_t count_key(const json& result, const char* key) {
  if (result.is_object()) {
    auto it = result.find(key);
    if (it != result.end() && it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it != result.end() && it->is_number_integer() && it->get<std::int64_t>() >= 0)
      return static_cast<std::uint64_t>(it->get<std::int64_t>());
  }
  return 0;
}

json done_arm(const json& arguments) {
  std::string summary = "done";
  if (arguments.is_object()) {
    auto it = arguments.find("summary");
    if (it != arguments.end() && it->is_string()) summary = it->get<std::string>();
  }
  return json{{"ok", true}, {"summary", summary}};
}

json external_arm(const ToolContext& context, const std::string& name, const json& arguments) {
  if (context.external_arms) {
    auto it = context.external_arms->find(name);
    if (it != context.external_arms->end() && it->second) return it->second(context, arguments);
  }
  fail(fmt::format("{} is not available", name));
}

std::string outer_message(const std::exception& e) { return e.what(); }

std::string cut_detail(const std::string& pretty) {
  if (util::count_chars(pretty) <= kDetailChars) return pretty;
  return std::string(util::cut_chars(pretty, kDetailChars)) + "\n... (truncated)";
}

}  // namespace

std::string required_string_arg(const json& arguments, std::string_view key) {
  if (arguments.is_object()) {
    auto it = arguments.find(key);
    if (it != arguments.end() && it->is_string()) return it->get<std::string>();
  }
  fail(fmt::format("missing string argument '{}'", key));
}

void emit_stdout_line(std::vector<std::string>& lines, const ConsoleLineSink& sink, std::string line) {
  if (sink) sink("stdout", line);
  lines.push_back(std::move(line));
}

std::string activity_summary(std::string_view name, const json& r) {
  if (name == "read_file") return fmt::format("read {}", text_key(r, "path"));
  if (name == "write_file")
    return fmt::format("wrote {} ({} bytes)", text_key(r, "path"), count_key(r, "written"));
  if (name == "edit_file")
    return fmt::format("edited {} ({} replacement(s))", text_key(r, "path"), count_key(r, "replacements"));
  if (name == "list_dir") return fmt::format("listed {} entries", array_len(r, "entries"));
  if (name == "glob") return fmt::format("found {} matches", array_len(r, "matches"));
  if (name == "grep") return fmt::format("{} matches", array_len(r, "matches"));
  if (name == "make_dir") return fmt::format("created {}", text_key(r, "path"));
  if (name == "delete_path") return fmt::format("deleted {}", text_key(r, "path"));
  if (name == "move_path") return fmt::format("moved {} -> {}", text_key(r, "from"), text_key(r, "to"));
  if (name == "copy_path") return fmt::format("copied {} -> {}", text_key(r, "from"), text_key(r, "to"));
  if (name == "run_command") return "command finished";
  if (name == "git_init") return "initialized git";
  if (name == "git_add_all") return "staged all changes";
  if (name == "git_commit") return "committed";
  if (name == "git_status") return "git status";
  if (name == "pi_run") return "delegation finished";
  if (name == "pi_install") return fmt::format("installed {}", text_key(r, "source"));
  if (name == "pi_list") return "packages checked";
  if (name == "take_screenshot")
    return fmt::format("captured {}x{} screenshot", count_key(r, "width"), count_key(r, "height"));
  return std::string(name);
}

std::string failure_label(std::string_view name) {
  if (name == "pi_run") return "delegation";
  if (name == "pi_install") return "package install";
  if (name == "pi_list") return "package check";
  return std::string(name);
}

json dispatch_tool(const ToolContext& context, std::string_view raw_name, const json& arguments) {
  if (context.cancelled()) fail("cancelled");
  const std::string name = util::trim(raw_name);
  using Arm = json (*)(const ToolContext&, const json&);
  struct Row {
    std::string_view name;
    Arm arm;
  };
  static constexpr Row kArms[] = {
      {"read_file", read_file_arm},     {"write_file", write_file_arm},   {"edit_file", edit_file_arm},
      {"list_dir", list_dir_arm},       {"glob", glob_arm},               {"grep", grep_arm},
      {"make_dir", make_dir_arm},       {"delete_path", delete_path_arm}, {"move_path", move_path_arm},
      {"copy_path", copy_path_arm},     {"run_command", run_command_arm}, {"git_init", git_init_arm},
      {"git_add_all", git_add_all_arm}, {"git_commit", git_commit_arm},   {"git_status", git_status_arm},
  };
  for (const auto& row : kArms)
    if (row.name == name) return row.arm(context, arguments);
  if (name == "done") return done_arm(arguments);
  if (name == "task") fail("task must be executed by the agent loop");
  static constexpr std::string_view kExternal[] = {
      "pi_run",         "pi_install",     "pi_list",      "browser_open",       "browser_read",
      "browser_click",  "browser_type",   "browser_press", "browser_scroll",    "browser_hover",
      "browser_drag",   "browser_screenshot", "take_screenshot"};
  for (auto ext : kExternal)
    if (ext == name) return external_arm(context, name, arguments);
  fail(fmt::format("unknown tool: {}", name));
}

ToolOutcome run_tool_call(const ToolContext* context, std::string_view name, const json& arguments) {
  ToolOutcome outcome;
  try {
    if (!context) fail("project tools require an open project");
    const json result = dispatch_tool(*context, name, arguments);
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
