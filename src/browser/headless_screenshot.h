// The tool take_screenshot: one page of the project (or a web address) rendered by an installed
// Chromium-family browser started headless with a throw-away profile, saved as a PNG in the project's
// screenshots folder; a failed or blank render falls back to a capture of the live browser pane.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/tool_context.h"
#include "util/json.h"

namespace tessa::browser {

// The places a headless browser is looked for, in order: Edge, Chrome, Brave and Chromium by name on
// PATH (absolute entries), then their usual install paths.
std::vector<std::filesystem::path> headless_browser_candidates();

// The first candidate that is an executable regular file (links followed).
std::optional<std::filesystem::path> find_headless_browser(const std::vector<std::filesystem::path>& candidates);

// The browser's arguments after the program name, the page address last.
struct HeadlessShot {
  std::filesystem::path output;
  std::filesystem::path profile;
  std::string address;
  int width = 1280;
  int height = 800;
  int delay_ms = 2500;
};
std::vector<std::string> headless_arguments(const HeadlessShot& shot, bool as_root);

// "file://" + the path with " ", "#", "%", "?" and "\" escaped.
std::string file_url_for_path(const std::filesystem::path& path);

// The take_screenshot tool. Gives a ScreenshotResult; throws tessa::Error with the failure text.
json render_page_screenshot(const tools::ToolContext& context, const json& arguments);
// The same with the browser looked for among `candidates`.
json render_page_screenshot(const tools::ToolContext& context, const json& arguments,
                            const std::vector<std::filesystem::path>& candidates);

}  // namespace tessa::browser
