// Screenshot files and the pictures of the page the user sees: the capture of the browser pane (or,
// without a pane, of the page's own browser tab), the file it is saved to in the project's
// screenshots folder, and the ScreenshotResult every screenshot tool gives the model.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tools/tool_context.h"
#include "util/json.h"

namespace tessa::browser {

// One capture: the PNG bytes (never empty) and the captured page's address (may be empty).
struct PaneCapture {
  std::string png;
  std::string url;
};

// The width and height of a PNG from its header; {0, 0} unless the data has the PNG signature and
// at least 24 bytes.
struct PngSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
PngSize png_size(std::string_view data);

// The file's header read from disk; {0, 0} when it cannot be read.
PngSize png_file_size(const std::filesystem::path& path);

// {bytes, captured, height, note, ok: true, path, scope, width}.
json screenshot_result(const std::filesystem::path& path, PngSize size, std::uint64_t bytes,
                       const std::string& captured, const std::string& scope, const std::string& note);

// The path for a new screenshot: <root>/.tessarivolta/screenshots/<label>-<unix ms>.png, the folder
// created (else the per-user temporary folder's screenshots folder). The label is the arguments'
// `label` kept to ASCII letters, digits, "-" and "_", at most 40 of them, else `default_label`.
std::filesystem::path screenshot_file_path(const std::filesystem::path& workspace_root, const json& arguments,
                                           std::string_view default_label);

// Captures the live page: the pane through the DevTools bridge when it is open and shown, otherwise
// the page's browser tab through the action "screenshot". Throws tessa::Error with the failure text.
PaneCapture capture_pane_screenshot(const tools::ToolContext& context, const json& arguments);

// The tool browser_screenshot: a capture saved as "browser-<ms>.png" (or the label's name).
json browser_screenshot(const tools::ToolContext& context, const json& arguments);

// The pane fallback of the headless render: a capture saved as "page-<ms>.png" with `note`;
// nullopt when nothing could be captured. Throws only when the file cannot be written.
std::optional<json> pane_screenshot_tool(const tools::ToolContext& context, const json& arguments,
                                         const std::string& note);

}  // namespace tessa::browser
