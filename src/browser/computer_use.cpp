/*
 * Sends an agent's browser action either to the pane or over the page bridge, and registers the
 * tool arms that lead there.
 */
#include "browser/computer_use.h"

#include "browser/headless_screenshot.h"
#include "browser/devtools.h"
#include "browser/page_bridge.h"
#include "browser/pane_actions.h"
#include "browser/pane_state.h"
#include "browser/screenshots.h"
#include "util/error.h"

namespace tessa::browser {

json run_computer_use(const tools::ToolContext& context, const std::string& action, const json& arguments) {
  if (context.cancelled()) fail("cancelled");
  if (context.shell == nullptr) fail("computer use needs the app window");
  // "open" takes the bridge even while the pane is showing. The flag alone is not enough for the
  // others, since it can be set with no pane present, so the web view is checked too.
  if (action != "open" && pane_state().active.load() && context.shell->has_web_view(kPaneLabel))
    return pane_run_action(*context.shell, action, arguments);
  // This path also receives the cancel flag and the time limit; the pane call above is given
  // neither.
  const json answer = browser_request(*context.shell, action, arguments, context.cancel_flag, kActionLimitSeconds);
  return parse_browser_answer(answer);
}

void add_browser_tool_arms(tools::ExternalArms& arms) {
  static constexpr const char* kActions[] = {"open", "read", "click", "type", "press", "scroll", "hover", "drag"};
  for (const char* action : kActions) {
    // Each arm owns a copy of its action name without the prefix, so "browser_click" runs "click".
    arms[std::string("browser_") + action] = [action = std::string(action)](const tools::ToolContext& context,
                                                                            const json& arguments) {
      return run_computer_use(context, action, arguments);
    };
  }
  arms["browser_screenshot"] = browser_screenshot;
  arms["take_screenshot"] = [](const tools::ToolContext& context, const json& arguments) {
    return render_page_screenshot(context, arguments);
  };
}

}  // namespace tessa::browser
