// ToolContext: what one agent tool call may use. The agent runtime builds one per run
// (none when the run has no workspace) and hands each tool call its own copy; the
// copies share the cancel flag, the console-line sink and the external arms.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/app_state.h"
#include "platform/shell.h"
#include "util/json.h"

namespace tessa::tools {

struct ToolContext;

// Reports one line of tool output as a console_line event of the run's session.
// Arguments: the stream name ("stdout" or "stderr") and the line. Callable from any thread.
using ConsoleLineSink = std::function<void(const std::string& stream, const std::string& line)>;

// A tool arm served outside this folder (browser, screenshot and engine tools): the
// context and the call's arguments in, the tool's JSON result out; a failure is thrown
// as tessa::Error whose message the model reads.
using ExternalArm = std::function<json(const ToolContext& context, const json& arguments)>;

// The arms that other subsystems serve, by exact tool name ("browser_open", ...,
// "take_screenshot", "browser_screenshot", "pi_run", "pi_install", "pi_list").
using ExternalArms = std::map<std::string, ExternalArm, std::less<>>;

struct ToolContext {
  // The application handle: the shell (events, windows; null when the run has no window)
  // and the shared application state.
  platform::Shell* shell = nullptr;
  std::shared_ptr<core::AppState> state;
  // Absolute folder: the base of relative tool paths and the working folder of commands.
  std::filesystem::path workspace_root;
  // Where the session checkpoint records are kept.
  std::filesystem::path checkpoints_folder;
  // The chat session whose checkpoint record the changing tools use.
  std::string session_id;
  // The run's cancel flag; read only. Null counts as never cancelled.
  core::CancelFlag cancel_flag;
  // Optional (empty function = absent).
  ConsoleLineSink console_line_sink;
  // True when the access scope is the whole machine.
  bool full_access = false;
  // Arms of other subsystems; a tool whose arm is missing fails with "{} is not available".
  std::shared_ptr<const ExternalArms> external_arms;

  bool cancelled() const { return cancel_flag && cancel_flag->load(); }
};

}  // namespace tessa::tools
