/*
 * Checks how screenshots are named and filed, how a PNG's size is read, and how browser_screenshot
 * gets its picture. With an active pane the picture comes through DevTools calls, which a
 * ViewShell responder answers; otherwise the page is asked, and a PageDouble answers for it. The
 * picture is then decoded, saved under the workspace and described in a JSON result, while an
 * unusable one raises an error. Tests that use the pane set flags in the shared pane_state() and
 * must clear them at the end, because the others rely on no pane being active.
 */
#include "browser/screenshots.h"

#include <gtest/gtest.h>

#include <mutex>

#include "browser/devtools.h"
#include "browser/page_double.h"
#include "browser/pane_state.h"
#include "fixtures/error_text.h"
#include "fixtures/files.h"
#include "fixtures/temp_dir.h"
#include "fixtures/view_shell.h"
#include "util/base64.h"

namespace tessa::browser {
namespace {

namespace fs = std::filesystem;
using testing::error_of;
using testing::PageAnswer;
using testing::kPixelPng;
using testing::PageDouble;
using testing::TempDir;

// The shell is a plain pointer the caller keeps alive, and it may be null to test a run without an
// app window. The cancel flag starts false, so nothing is cancelled.
tools::ToolContext context_in(const fs::path& root, platform::Shell* shell) {
  tools::ToolContext context;
  context.shell = shell;
  context.workspace_root = root;
  context.cancel_flag = std::make_shared<std::atomic<bool>>(false);
  return context;
}

TEST(ScreenshotFiles, LabelsKeepPlainCharactersOrFallBackToTheDefault) {
  TempDir root;
  struct Case {
    json args;
    std::string prefix;
  };
  // Characters outside letters, digits, "-" and "_" are dropped, so "Home page!" becomes
  // "Homepage", and 50 letters are cut to 40. When nothing is left, or the label is not text, the
  // default name is used. The "\xC3\xBC" literal is split from "ber" because b and e would
  // otherwise be read as further hex digits.
  const Case cases[] = {
      {{{"label", "Home page!"}}, "Homepage-"},
      {{{"label", std::string(50, 'a')}}, std::string(40, 'a') + "-"},
      {{{"label", "\xC3\xBC" "ber"}}, "ber-"},
      {{{"label", "a-b_c"}}, "a-b_c-"},
      {{{"label", "!?."}}, "browser-"},
      {{{"label", ""}}, "browser-"},
      {{{"label", 42}}, "browser-"},
      {json::object(), "browser-"},
      {json(nullptr), "browser-"},
  };
  for (const auto& c : cases) {
    const fs::path path = screenshot_file_path(root.path(), c.args, "browser");
    EXPECT_EQ(path.parent_path(), root.path() / ".tessarivolta" / "screenshots") << c.args.dump();
    const std::string name = path.filename().string();
    EXPECT_EQ(name.rfind(c.prefix, 0), 0u) << name;
    // Cuts out what lies between the prefix and the four characters of ".png": for
    // "Homepage-123.png" that is 16 - 9 - 4 = 3 characters, "123".
    const std::string stamp = name.substr(c.prefix.size(), name.size() - c.prefix.size() - 4);
    EXPECT_FALSE(stamp.empty());
    EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos) << name;
    EXPECT_EQ(path.extension(), ".png");
  }
  // Asking for a path also creates its folder, so a caller can write to it straight away.
  EXPECT_TRUE(fs::is_directory(root.path() / ".tessarivolta" / "screenshots"));
}

TEST(ScreenshotFiles, AProjectThatCannotHoldTheFolderUsesThePerUserTemporaryFolder) {
  TempDir root, runtime;
  testing::ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().c_str());
  // A plain file under the folder's name makes creating the folder impossible, which forces the
  // fallback.
  testing::put(root / ".tessarivolta", "a file, not a folder");
  const fs::path path = screenshot_file_path(root.path(), json::object(), "shot");
  EXPECT_EQ(path.parent_path(), runtime.path() / "tessarivolta" / "screenshots");
  EXPECT_TRUE(fs::is_directory(path.parent_path()));
}

TEST(ScreenshotFiles, PngSizeComesFromTheHeaderOnly) {
  const std::string png = util::base64_decode(kPixelPng);
  EXPECT_EQ(png_size(png).width, 1u);
  EXPECT_EQ(png_size(png).height, 1u);
  std::string wide = png;
  // Bytes 16 to 19 hold the width, highest byte first, so 1 becomes 16777217. The header's
  // checksum and the pixels no longer match, yet the size is still read.
  wide[16] = 0x01;  // width 0x01000001
  EXPECT_EQ(png_size(wide).width, 0x01000001u);
  // The height ends at byte 23, so 23 bytes are one too few, and the size is reported as zero.
  EXPECT_EQ(png_size(png.substr(0, 23)).width, 0u);
  std::string other = png;
  // Breaks the PNG signature; data that is not a PNG has size zero even when the size bytes are
  // intact.
  other[1] = 'Q';
  EXPECT_EQ(png_size(other).height, 0u);
}

TEST(BrowserScreenshot, WithoutAPaneThePagesTabIsCapturedAndSaved) {
  TempDir root;
  PageDouble page([](const std::string& action, const json& args) -> std::optional<PageAnswer> {
    if (action != "screenshot") return PageAnswer{false, nullptr, "unexpected"};
    // The tool's arguments must reach the page unchanged; the label is cleaned later, when the
    // file is named.
    EXPECT_EQ(args, (json{{"label", "Tab view"}}));
    return PageAnswer{true, json{{"png", kPixelPng}, {"url", "http://127.0.0.1:9/x.html"}, {"uniform", false},
                                 {"width", 1}, {"height", 1}, {"colors", 2}}, nullptr};
  });
  const json result = browser_screenshot(context_in(root.path(), &page), json{{"label", "Tab view"}});
  const std::string png = util::base64_decode(kPixelPng);
  EXPECT_EQ(result["ok"], true);
  EXPECT_EQ(result["scope"], "browser-pane");
  EXPECT_EQ(result["captured"], "http://127.0.0.1:9/x.html");
  EXPECT_EQ(result["width"], 1);
  EXPECT_EQ(result["height"], 1);
  // Counts the decoded picture, not its longer base64 text.
  EXPECT_EQ(result["bytes"], png.size());
  // Pins the note by its length, so a change to its wording has to be made here too.
  EXPECT_EQ(result["note"].get<std::string>().size(), 147u);
  const fs::path path = result["path"].get<std::string>();
  EXPECT_EQ(path.filename().string().rfind("Tabview-", 0), 0u);
  EXPECT_EQ(testing::slurp(path), png);
  std::vector<std::string> keys;
  for (auto it = result.begin(); it != result.end(); ++it) keys.push_back(it.key());
  // The keys come out sorted by name, so this fixes the exact set of fields, not the order they
  // were added in.
  EXPECT_EQ(keys, (std::vector<std::string>{"bytes", "captured", "height", "note", "ok", "path", "scope", "width"}));
}

TEST(BrowserScreenshot, ThePanesPictureCarriesTheAddressItsViewReports) {
  TempDir root;
  testing::ViewShell shell;
  shell.add_child_view(platform::ChildViewSpec{kPaneLabel, "http://127.0.0.1:9", {}, {}, true, {}, {}, {}});
  // The picture succeeds but scripts fail, so the address cannot come from the page and has to
  // come from the view.
  shell.responder = [](const std::string&, const std::string& method, const json&, platform::DevToolsDone& done) {
    if (method == "Page.captureScreenshot")
      return done({platform::DevToolsReply::Failure::None, {{"data", kPixelPng}}, {}});
    done({platform::DevToolsReply::Failure::CallFailed, nullptr, "the page runs no scripts"});
  };
  // Without this flag the picture would be asked of the page instead of the pane.
  pane_state().active.store(true);
  const json result = browser_screenshot(context_in(root.path(), &shell), json::object());
  pane_state().active.store(false);
  EXPECT_EQ(result["scope"], "browser-pane");
  // The view was given the address without a final slash; the result carries the normalised form.
  EXPECT_EQ(result["captured"], "http://127.0.0.1:9/");
}

// The agent's pointer is out of the pane's picture and back afterwards, also when the capture fails.
TEST(BrowserScreenshot, ThePointerLeavesThePanesPictureAndComesBack) {
  TempDir root;
  testing::ViewShell shell;
  shell.add_child_view(platform::ChildViewSpec{kPaneLabel, "http://127.0.0.1:9", {}, {}, true, {}, {}, {}});
  std::mutex mutex;
  std::vector<std::string> steps;
  std::string capture_error;
  shell.responder = [&](const std::string&, const std::string& method, const json& params,
                        platform::DevToolsDone& done) {
    // Keeps the recorded steps in order should the calls arrive on different threads.
    std::lock_guard lock(mutex);
    if (method == "Page.captureScreenshot") {
      steps.push_back("capture");
      if (!capture_error.empty()) return done({platform::DevToolsReply::Failure::CallFailed, nullptr, capture_error});
      return done({platform::DevToolsReply::Failure::None, {{"data", kPixelPng}}, {}});
    }
    const std::string e = params["expression"];
    // Keeps the script's argument without the closing bracket. For "(f)({"show":false})" the last
    // ")(" is at 2 and the length is 19, so 14 characters are taken from position 4.
    steps.push_back(e.substr(e.rfind(")(") + 2, e.size() - e.rfind(")(") - 3));
    done({platform::DevToolsReply::Failure::None, {{"result", {{"type", "boolean"}, {"value", true}}}}, {}});
  };
  pane_state().active.store(true);
  // The pointer is hidden and shown again because it counts as shown beforehand.
  pane_state().overlay_shown.store(true);
  const std::vector<std::string> around = {R"({"show":false})", "capture", R"({"show":true})"};
  EXPECT_EQ(browser_screenshot(context_in(root.path(), &shell), json::object())["ok"], true);
  EXPECT_EQ(steps, around);
  steps.clear();
  // The responder reads this by reference, so the same shell now refuses the capture.
  capture_error = "no picture";
  const std::string error = error_of([&] { browser_screenshot(context_in(root.path(), &shell), json::object()); });
  EXPECT_NE(error.find("no picture"), std::string::npos) << error;
  // The same three steps as before: the pointer is restored before the error leaves the function.
  EXPECT_EQ(steps, around);
  pane_state().active.store(false);
  pane_state().overlay_shown.store(false);
}

TEST(BrowserScreenshot, ThePagesUnusableAnswersFailWithoutAFile) {
  TempDir root;
  struct Case {
    json answer;
    std::string error;
  };
  // A uniform picture is refused even though its data is good. Missing, empty or non-text data
  // counts as no image, while "!!!" is text that decodes to nothing and gets its own message.
  const Case cases[] = {
      {{{"uniform", true}, {"png", kPixelPng}}, "the browser pane is showing a blank frame"},
      {{{"uniform", false}}, "the browser window returned no image"},
      {{{"png", ""}}, "the browser window returned no image"},
      {{{"png", 5}}, "the browser window returned no image"},
      {json("png"), "the browser window returned no image"},
      {{{"png", "!!!"}}, "the browser window returned an empty image"},
  };
  for (const auto& c : cases) {
    PageDouble page([&](const std::string&, const json&) -> std::optional<PageAnswer> {
      return PageAnswer{true, c.answer, nullptr};
    });
    EXPECT_EQ(error_of([&] { browser_screenshot(context_in(root.path(), &page), json::object()); }), c.error)
        << c.answer.dump();
  }
  EXPECT_EQ(error_of([&] { browser_screenshot(context_in(root.path(), nullptr), json::object()); }),
            "computer use needs the app window");
  // Each failure above came before a path was asked for, so not even the folder was created.
  EXPECT_FALSE(fs::exists(root.path() / ".tessarivolta"));
}

}  // namespace
}  // namespace tessa::browser
