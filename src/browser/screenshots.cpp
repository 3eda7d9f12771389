/*
 * Takes a picture of the browser page, saves it as a PNG file and describes it in JSON.
 * capture_pane_screenshot prefers the live pane, through DevTools, and asks the page for its own
 * capture only when no pane is open. save_capture then picks a path, writes the bytes and builds
 * the result. The two entry points differ on failure: browser_screenshot lets a capture error
 * through, while pane_screenshot_tool answers nullopt so its caller can do something else.
 */
#include "browser/screenshots.h"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <fstream>

#include "browser/capture.h"
#include "browser/computer_use.h"
#include "browser/cursor_overlay.h"
#include "browser/page_scripts.h"
#include "browser/devtools.h"
#include "browser/pane_address.h"
#include "browser/pane_state.h"
#include "core/json_fields.h"
#include "platform/known_folders.h"
#include "util/error.h"
#include "util/base64.h"
#include "workspace/paths.h"

namespace tessa::browser {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kLabelMax = 40;
constexpr const char* kBrowserNote =
    "The image is the live page from the software's browser pane: the page the user can watch inside the "
    "software, with no desktop and no other windows.";

// Reads four bytes with the highest first, as PNG stores its numbers: 00 00 05 00 is 1280. The
// caller must make sure that at + 4 bytes exist. The cast to unsigned char keeps bytes of 0x80 and
// above from being sign-extended.
std::uint32_t be32(std::string_view d, std::size_t at) {
  auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

std::string screenshot_label(const json& arguments, std::string_view default_label) {
  std::string raw(default_label);
  if (const std::string* label = core::string_member(arguments, "label")) {
    if (label->empty()) return std::string(default_label);
    raw = *label;
  }
  std::string kept;
  for (char c : raw) {
    if (kept.size() >= kLabelMax) break;
    const bool ascii_alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (ascii_alnum || c == '-' || c == '_') kept.push_back(c);
  }
  return kept.empty() ? std::string(default_label) : kept;
}

bool make_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  // The answer comes from looking at the folder, not from the creation's error code, so a folder
  // that already exists counts as success.
  return fs::is_directory(dir, ec);
}

std::uint64_t unix_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Writes the bytes, creating or truncating the file; throws the system's text.
void write_png(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) fail(last_system_error());
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffered bytes, so an error such as a full disk may show only now; the
  // stream is therefore tested again after it.
  out.close();
  if (!out) fail(last_system_error());
}

json save_capture(const tools::ToolContext& context, const json& arguments, const PaneCapture& capture,
                  std::string_view default_label, const std::string& note) {
  const fs::path path = screenshot_file_path(context.workspace_root, arguments, default_label);
  write_png(path, capture.png);
  // Width and height are read back from the written file, while the byte count is that of the
  // decoded image in memory.
  return screenshot_result(path, png_file_size(path), capture.png.size(), capture.url, "browser-pane", note);
}

// The live pane's picture through the DevTools bridge, the agent's pointer hidden for it; nullopt when
// the pane is not open and shown.
std::optional<PaneCapture> capture_live_pane(const tools::ToolContext& context) {
  if (context.shell == nullptr) return std::nullopt;
  platform::Shell& shell = *context.shell;
  PaneState& state = pane_state();
  if (!state.active.load() || !shell.has_web_view(kPaneLabel)) return std::nullopt;
  // Read once before the capture, so a pointer that was hidden beforehand is not switched on
  // afterwards.
  const bool pointer = state.overlay_shown.load();
  const auto show_pointer = [&](bool show) {
    // Tested anew on each call, because the pane can close between hiding the pointer and showing
    // it again.
    if (!pointer || !state.active.load() || !shell.has_web_view(kPaneLabel)) return;
    try {
      pane_eval(shell, page_script_call(cursor_overlay_script, json{{"show", show}}));
    } catch (const std::exception&) {
      // the picture matters, the pointer does not
    }
  };
  const std::string data = capture_png_data(
      [&] {
        return pane_cdp_call(shell, "Page.captureScreenshot",
                             json{{"format", "png"}, {"captureBeyondViewport", false}}, kCaptureTimeoutSeconds);
      },
      show_pointer, "the browser pane returned an empty screenshot");
  std::string_view text = data;
  // Drops a data URL's prefix: "data:image/png;base64,iVBO" leaves "iVBO". Base64 itself has no
  // comma, so plain data passes unchanged. The view points into `data`, which must stay alive
  // until the decoding.
  if (const auto comma = text.rfind(','); comma != std::string_view::npos) text.remove_prefix(comma + 1);
  PaneCapture capture;
  capture.png = util::base64_decode(text);
  if (capture.png.empty()) fail("the browser pane returned an empty image");
  try {
    capture.url = serialized_url(shell.child_view_address(kPaneLabel));
  } catch (const std::exception&) {
    // a pane gone meanwhile leaves `captured` empty
  }
  return capture;
}

// The page's own capture of its browser tab (no pane): {png, url, uniform, ...}.
PaneCapture capture_through_page(const tools::ToolContext& context, const json& arguments) {
  const json answer = run_computer_use(context, "screenshot", arguments);
  const json* uniform = core::member(answer, "uniform");
  // A frame the page reports as uniform is refused as blank, before its image is looked at.
  if (uniform != nullptr && uniform->is_boolean() && uniform->get<bool>())
    fail("the browser pane is showing a blank frame");
  const std::string* png = core::string_member(answer, "png");
  if (png == nullptr || png->empty()) fail("the browser window returned no image");
  PaneCapture capture;
  capture.png = util::base64_decode(*png);
  if (capture.png.empty()) fail("the browser window returned an empty image");
  if (const std::string* url = core::string_member(answer, "url")) capture.url = *url;
  return capture;
}

}  // namespace

PngSize png_size(std::string_view data) {
  static constexpr unsigned char kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  // 24 bytes reach just to the end of the height: 8 of signature, 4 of chunk length, 4 of chunk
  // type, then width at 16 and height at 20. Shorter data or a wrong signature gives a default
  // PngSize instead of an error.
  if (data.size() < 24) return {};
  for (std::size_t i = 0; i < 8; ++i)
    if (static_cast<unsigned char>(data[i]) != kSignature[i]) return {};
  return {be32(data, 16), be32(data, 20)};
}

PngSize png_file_size(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  char head[24];
  in.read(head, sizeof head);
  // Only the bytes really read are passed on, so a file shorter than 24 bytes fails the length
  // check and no uninitialised part of `head` is used.
  return png_size(std::string_view(head, static_cast<std::size_t>(in.gcount())));
}

json screenshot_result(const fs::path& path, PngSize size, std::uint64_t bytes, const std::string& captured,
                       const std::string& scope, const std::string& note) {
  return json{{"ok", true},         {"path", workspace::display_path(path)},
              {"width", size.width}, {"height", size.height},
              {"bytes", bytes},      {"captured", captured},
              {"scope", scope},      {"note", note}};
}

fs::path screenshot_file_path(const fs::path& workspace_root, const json& arguments, std::string_view default_label) {
  const std::string label = screenshot_label(arguments, default_label);
  fs::path dir = workspace_root / ".tessarivolta" / "screenshots";
  if (!make_dirs(dir)) {
    // The per-user temporary folder; when even that is refused, the path stays in the project and the
    // write reports why.
    try {
      dir = platform::user_temp_dir() / "screenshots";
      make_dirs(dir);
    } catch (const std::exception&) {
    }
  }
  // The time in milliseconds sets apart pictures taken under the same label, and names with equal
  // labels sort by age.
  return dir / fmt::format("{}-{}.png", label, unix_millis());
}

PaneCapture capture_pane_screenshot(const tools::ToolContext& context, const json& arguments) {
  // Falls through only when there is no open pane. A live capture that fails throws, and the
  // page's own capture is not tried in its place.
  if (auto capture = capture_live_pane(context)) return std::move(*capture);
  return capture_through_page(context, arguments);
}

json browser_screenshot(const tools::ToolContext& context, const json& arguments) {
  const PaneCapture capture = capture_pane_screenshot(context, arguments);
  return save_capture(context, arguments, capture, "browser", kBrowserNote);
}

std::optional<json> pane_screenshot_tool(const tools::ToolContext& context, const json& arguments,
                                         const std::string& note) {
  std::optional<PaneCapture> capture;
  // Only the capture is covered: an error while saving the file afterwards still reaches the
  // caller as an exception, not as nullopt.
  try {
    capture = capture_pane_screenshot(context, arguments);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return save_capture(context, arguments, *capture, "page", note);
}

}  // namespace tessa::browser
