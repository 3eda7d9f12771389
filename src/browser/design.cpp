#include "browser/design.h"

#include <fmt/format.h>

#include <algorithm>

#include "browser/capture.h"
#include "browser/devtools.h"
#include "browser/page_scripts.h"
#include "browser/pane_state.h"
#include "platform/shell.h"
#include "util/error.h"
#include "util/json.h"

namespace tessa::browser {

namespace {

using core::Args;
using core::CommandContext;
using core::Runs;

bool pane_exists(platform::Shell& shell) { return shell.has_web_view(kPaneLabel); }

ordered_json design_set(const Args& a, const CommandContext& ctx) {
  const bool on = a.boolean("on");
  pane_state().design.exchange(on);
  if (!pane_exists(*ctx.shell)) return nullptr;
  pane_eval(*ctx.shell, page_script_call(design_script, json{{"on", on}}));
  return nullptr;
}

// Every poll arms the script again (a navigation leaves a page without it), then reads and drains its report.
// The report comes across as JSON text, so that each pick keeps its fields in the order the page made them.
ordered_json design_poll(const Args&, const CommandContext& ctx) {
  if (!pane_state().active.load() || !pane_exists(*ctx.shell)) return nullptr;
  const json text = pane_eval(*ctx.shell, page_script_call(design_script, json{{"on", true}, {"report", true}}));
  if (!text.is_string()) return nullptr;
  try {
    return util::parse_ordered_json(text.get<std::string>());
  } catch (const Error& e) {
    fail(fmt::format(fmt::runtime(kPaneTexts.unreadable), e.what()));
  }
}

void overlay_step(platform::Shell& shell, const char* step) {
  try {
    pane_eval(shell, page_script_call(design_script, json{{"on", true}, {step, true}}));
  } catch (const std::exception&) {
    // the picture is taken, or the overlay restored, as well as the page allows
  }
}

ordered_json design_shot(const Args& a, const CommandContext& ctx) {
  const double x = a.number("x"), y = a.number("y"), width = a.number("width"), height = a.number("height");
  platform::Shell& shell = *ctx.shell;
  if (!pane_state().active.load() || !pane_exists(shell)) fail("the browser pane is not showing");
  const json clip = {{"x", std::max(x - 10, 0.0)},
                     {"y", std::max(y - 10, 0.0)},
                     {"width", std::max(width + 20, 1.0)},
                     {"height", std::max(height + 20, 1.0)},
                     {"scale", 1}};
  constexpr const char* kEmpty = "the browser pane returned an empty screenshot";
  const std::string data = capture_png_data(
      [&] {
        return pane_cdp_call(shell, "Page.captureScreenshot",
                             {{"format", "png"}, {"captureBeyondViewport", true}, {"clip", clip}}, kCaptureTimeoutSeconds);
      },
      [&](bool show) { overlay_step(shell, show ? "restore" : "hide"); }, kEmpty);
  if (data.empty()) fail(kEmpty);
  return ordered_json{{"png", "data:image/png;base64," + data}};
}

}  // namespace

void register_design_commands(core::CommandRegistry& registry) {
  registry.add("pane_design_set", Runs::Async, design_set);
  registry.add("pane_design_poll", Runs::Async, design_poll);
  registry.add("pane_design_shot", Runs::Async, design_shot);
}

}  // namespace tessa::browser
