// Routing of the page's calls: "plugin:<area>|<command>" keys are shell operations, checked against the
// page's grants; every other name is one of the program's commands and goes to the dispatcher.
#pragma once

#include <functional>
#include <string>

#include "app/dispatcher.h"
#include "util/json.h"

namespace tessa::app {

// What the shell does itself for the granted operations. Each runs on the main thread.
struct ShellActions {
  std::function<void()> show_window;
  std::function<void()> focus_window;
  std::function<void(int code)> exit_process;
  std::function<void()> restart_process;
};

// Answers one page call exactly once through `reply`:
// - a shell key outside the grants: "Command {key} not allowed by ACL", nothing runs;
// - a granted key: the shell's own operation, else a dispatcher command registered under that key;
// - any other name: the dispatcher's command, or "Command {name} not found".
void route_page_call(const std::string& cmd, json args, app::Dispatcher* dispatcher, const ShellActions& actions,
                     const core::Reply& reply);

}  // namespace tessa::app
