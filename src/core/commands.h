// The page's commands as a subsystem declares them: a name, whether it runs on the command thread
// (Sync, one at a time in arrival order) or as a task (Async), and a body. Each subsystem registers
// its own commands through CommandRegistry; the program's dispatcher implements it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/app_state.h"
#include "core/args.h"
#include "core/executor.h"
#include "util/json.h"

namespace tessa::platform {
class Shell;  // the desktop shell (platform/shell.h); commands only pass it on
}  // namespace tessa::platform

namespace tessa::core {

// What a command's body may use besides its arguments.
struct CommandContext {
  std::shared_ptr<AppState> state;
  platform::Shell* shell = nullptr;
  Executor* executor = nullptr;
};

// A command's body: decodes its arguments through `args`, does the work, returns the
// answer. A thrown exception's what() is the error text the page receives.
using CommandFn = std::function<ordered_json(const Args& args, const CommandContext& ctx)>;

// The answer channel: ok + the answer, or !ok + the error text (as a JSON string value).
using Reply = std::function<void(bool ok, const ordered_json& value)>;

enum class Runs { Sync, Async };

class CommandRegistry {
 public:
  virtual ~CommandRegistry() = default;
  // Registers a command. Registering a name twice replaces the earlier body.
  virtual void add(const std::string& name, Runs runs, CommandFn fn) = 0;
};

}  // namespace tessa::core
