/*
 * Decides who answers a call from the page. Names without the "plugin:" prefix go straight to the
 * dispatcher; prefixed ones must first pass the grant check, then run a shell action or fall
 * through to the dispatcher.
 */
#include "app/page_calls.h"

#include "config/app_config.h"
#include "config/permissions.h"

namespace tessa::app {
namespace {

std::string not_found(const std::string& name) { return "Command " + name + " not found"; }

void to_dispatcher(const std::string& cmd, json args, app::Dispatcher* dispatcher, const core::Reply& reply) {
  // `invoke` never calls the reply when it returns false, so answering here stays the only answer.
  // A null dispatcher gets the same text.
  if (dispatcher == nullptr || !dispatcher->invoke(cmd, std::move(args), reply)) {
    reply(false, ordered_json(not_found(cmd)));
  }
}

int exit_code_of(const json& args) {
  if (args.is_object()) {
    const auto code = args.find("code");
    // {"code": 3} gives 3; a missing code, a text or 2.5 gives 0.
    if (code != args.end() && code->is_number_integer()) return code->get<int>();
  }
  return 0;
}

}  // namespace

void route_page_call(const std::string& cmd, json args, app::Dispatcher* dispatcher, const ShellActions& actions,
                     const core::Reply& reply) {
  if (!cmd.starts_with("plugin:")) {
    to_dispatcher(cmd, std::move(args), dispatcher, reply);
    return;
  }
  if (!config::page_may_call(cmd)) {
    reply(false, ordered_json(config::acl_refusal(cmd)));
    return;
  }
  if (cmd == "plugin:app|version") {
    reply(true, ordered_json(config::app_version()));
  } else if (cmd == "plugin:window|show") {
    // An action left unset is skipped and the call still succeeds.
    if (actions.show_window) actions.show_window();
    reply(true, nullptr);
  } else if (cmd == "plugin:window|set_focus") {
    if (actions.focus_window) actions.focus_window();
    reply(true, nullptr);
  } else if (cmd == "plugin:event|listen" || cmd == "plugin:event|unlisten") {
    // Every core event reaches the page; its client keeps the listeners.
    reply(true, nullptr);
  } else if (cmd == "plugin:process|exit") {
    // The reply goes first because the exit action in run.cpp does not return; restart below
    // follows the same order.
    reply(true, nullptr);
    if (actions.exit_process) actions.exit_process(exit_code_of(args));
  } else if (cmd == "plugin:process|restart") {
    reply(true, nullptr);
    if (actions.restart_process) actions.restart_process();
  } else {
    // Granted operations of other subsystems (the updater) are registered as commands under their key.
    to_dispatcher(cmd, std::move(args), dispatcher, reply);
  }
}

}  // namespace tessa::app
