// The pane executor: the agent's browser actions carried out in the browser pane through the DevTools
// bridge only (page scripts, synthetic pointer and key input). Reading works while the user holds the
// pane; acting is refused then.
#pragma once

#include <optional>
#include <string>

#include "platform/shell.h"
#include "util/json.h"

namespace tessa::browser {

// One action ("read", "current", "click", "hover", "drag", "type", "press", "scroll") with its
// arguments; gives the action's result or throws tessa::Error with the text the model reads.
json pane_run_action(platform::Shell& shell, const std::string& action, const json& arguments);

// The element or spot an acting action aims at.
struct PaneTarget {
  std::string selector;
  std::string label;
  std::string tag;
  double x = 0;
  double y = 0;
  bool editable = false;
};

// A non-blank `selector`, else a non-blank `name`.
bool has_pane_target(const json& arguments);
// The lookup's answer as a target; throws its error, or the "nothing matched" text.
PaneTarget check_pane_target(const json& answer);
// `tag "label"`, or the tag alone.
std::string describe_pane_target(const PaneTarget& target);

// "x, y" in the shortest decimal form of each number, without an exponent.
std::string overlay_point(double x, double y);

// The key event parameters of one key name (without `type`): {key, code, windowsVirtualKeyCode,
// nativeVirtualKeyCode} and the `text` a key-down carries, if any.
struct KeyEventParams {
  json base;
  std::optional<std::string> text;
};
KeyEventParams key_event_params(const std::string& name);

// Shows the agent's pointer (at `point`, playing the click ring when `click`); records it as shown.
void point_cursor_overlay(platform::Shell& shell, std::optional<std::pair<double, double>> point, bool click);

}  // namespace tessa::browser
