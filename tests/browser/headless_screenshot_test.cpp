/*
 * Runs the page-screenshot code against a bash script that plays the browser: the script logs the
 * arguments and home folders it was given, and FAKE_BROWSER_MODE decides how it ends. The fixture
 * writes the script, a one-pixel PNG and a start page into temporary folders and sets the
 * variables the script reads; a render then returns JSON or throws, and the tests compare the
 * outcome with the log. Fallbacks to the live page are answered by a PageDouble, and the argument
 * and address builders are tested without any process. The last test drives an installed
 * Chromium-family browser and is skipped where there is none.
 */
#include "browser/headless_screenshot.h"

#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/stat.h>

#include <thread>

#include "browser/page_double.h"
#include "fixtures/error_text.h"
#include "fixtures/files.h"
#include "fixtures/temp_dir.h"
#include "fixtures/wait.h"
#include "util/base64.h"
#include "util/text.h"

namespace tessa::browser {
namespace {

namespace fs = std::filesystem;
using testing::error_of;
using testing::PageAnswer;
using testing::kPixelPng;
using testing::PageDouble;
using testing::TempDir;

// A stand-in browser: logs its home folders and its arguments (one a line), notes whether its profile
// folder exists, then writes the PNG, writes nothing, hangs with a child of its own, or writes the PNG
// and then hangs, as FAKE_BROWSER_MODE says.
constexpr const char* kFakeBrowser = R"(#!/bin/bash
{ echo "HOME=$HOME"; echo "XDG_CONFIG_HOME=$XDG_CONFIG_HOME"; echo "XDG_CACHE_HOME=$XDG_CACHE_HOME"; printf '%s\n' "$@"; } > "$FAKE_BROWSER_LOG"
for a; do case "$a" in --screenshot=*) out="${a#--screenshot=}";; --user-data-dir=*) prof="${a#--user-data-dir=}";; esac; done
[ -d "$prof" ] && echo profile-exists >> "$FAKE_BROWSER_LOG"
case "$FAKE_BROWSER_MODE" in
  write) cp "$FAKE_BROWSER_PNG" "$out";;
  hang) sleep 300 & echo $! > "$FAKE_BROWSER_LOG.child"; wait;;
  write-hang) sleep 300 & echo $! > "$FAKE_BROWSER_LOG.child"; cp "$FAKE_BROWSER_PNG" "$out"; wait;;
esac
)";

// How many processes carry `text` in their command line.
std::size_t processes_mentioning(const std::string& text) {
  // An unreadable /proc yields an empty listing through `ec`, and so a count of 0 instead of an
  // exception.
  std::size_t count = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    // Processes are the entries of /proc whose names are all digits; others, such as
    // /proc/meminfo, are passed over.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // The arguments in cmdline are separated by NUL bytes, so `text` must lie within one argument
    // to be found. A zombie has an empty cmdline and is not counted.
    if (testing::slurp(entry.path() / "cmdline").find(text) != std::string::npos) ++count;
  }
  return count;
}

class HeadlessScreenshot : public ::testing::Test {
 protected:
  // The variables belong to the whole process and outlast a test, so the mode is set back to
  // "write" here; otherwise a "hang" from an earlier test would carry over.
  void SetUp() override {
    // The script is written first and then given its execute permission, without which it could
    // not be started as a program.
    testing::put(tools_ / "browser", kFakeBrowser);
    ::chmod((tools_ / "browser").c_str(), 0755);
    testing::put(tools_ / "pixel.png", util::base64_decode(kPixelPng));
    testing::put(root_ / "index.html", "<h1>Start</h1>");
    // The log lies beside the script and not in the project, so it adds no file to the folder that
    // is searched for pages.
    setenv("FAKE_BROWSER_LOG", (tools_ / "log").c_str(), 1);
    setenv("FAKE_BROWSER_PNG", (tools_ / "pixel.png").c_str(), 1);
    mode("write");
  }
  void mode(const char* m) { setenv("FAKE_BROWSER_MODE", m, 1); }
  // With a null shell there is no live page to fall back on, so a failed render surfaces as its
  // own error. The cancel flag is new for each call.
  tools::ToolContext context(platform::Shell* shell = nullptr) {
    tools::ToolContext c;
    c.shell = shell;
    c.workspace_root = root_.path();
    c.cancel_flag = std::make_shared<std::atomic<bool>>(false);
    return c;
  }
  // The first candidate does not exist, so each render through this helper also relies on the
  // search moving on to the second.
  json render(const json& args, platform::Shell* shell = nullptr) {
    return render_page_screenshot(context(shell), args, {tools_ / "missing", tools_ / "browser"});
  }
  // The script opens its log with `>`, so these lines come from the latest run alone.
  std::vector<std::string> logged() {
    std::vector<std::string> lines;
    std::istringstream in(testing::slurp(tools_ / "log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The prefix must stand at the start of the line, so "HOME=" does not pick up
  // "XDG_CONFIG_HOME=". "(absent)" tells a missing line from one with an empty value.
  std::string logged_value(const std::string& prefix) {
    for (const auto& line : logged())
      if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    return "(absent)";
  }
  TempDir root_, tools_;
};

TEST_F(HeadlessScreenshot, RendersThePageAndKeepsOnlyThePicture) {
  const json result = render(json{{"label", "Front"}});
  EXPECT_EQ(result["scope"], "page");
  EXPECT_EQ(result["captured"], (root_ / "index.html").string());
  // The width is that of the picture found on disk, here 1 pixel, and not the 1280 that was asked
  // for.
  EXPECT_EQ(result["width"], 1);
  EXPECT_EQ(result["bytes"], fs::file_size(tools_ / "pixel.png"));
  EXPECT_EQ(result["note"], "The image is the page alone, rendered headlessly: no desktop and no other windows.");
  const fs::path png = result["path"].get<std::string>();
  EXPECT_EQ(png.parent_path(), root_ / ".tessarivolta" / "screenshots");
  // The label becomes the start of the file name.
  EXPECT_EQ(png.filename().string().rfind("Front-", 0), 0u);
  const auto lines = logged();
  // The script logs homes, then arguments, then this marker. That puts the marker last and the
  // page address, being the last argument, just before it.
  EXPECT_EQ(lines.back(), "profile-exists");
  EXPECT_EQ(lines[lines.size() - 2], "file://" + (root_ / "index.html").string());
  EXPECT_EQ(logged_value("--screenshot="), png.string());
  // The profile sits beside the picture under the same stem: shot-1.png would go with
  // shot-1.profile.
  const fs::path profile = fs::path(png).replace_extension("profile");
  EXPECT_EQ(logged_value("--user-data-dir="), profile.string());
  EXPECT_EQ(logged_value("HOME="), (profile / "home").string()) << "the browser writes nothing into the user's home";
  EXPECT_EQ(logged_value("XDG_CONFIG_HOME="), (profile / "home" / ".config").string());
  EXPECT_EQ(logged_value("XDG_CACHE_HOME="), (profile / "home" / ".cache").string());
  // The marker showed that the folder existed while the browser ran; by the time the call returns
  // it has been removed.
  EXPECT_FALSE(fs::exists(profile));
  EXPECT_EQ(logged_value("--window-size="), "1280,800");
  EXPECT_EQ(logged_value("--virtual-time-budget="), "2500");
}

TEST_F(HeadlessScreenshot, ThePageComesFromUrlOrAFileOfTheProject) {
  testing::put(root_ / "docs" / "page.html", "<p>docs</p>");
  testing::put(root_ / "my dir#1" / "p.html", "<p>odd</p>");
  const std::string r = root_.path().string();
  struct Case {
    json url;
    std::string address;   // the last argument, or the error text
    std::string captured;  // empty for an error
  };
  // A query is set aside while the file is looked up, then kept in both results, but a # counts as
  // part of the file name, so "page.html#top" is not found. Escaping shows in the address alone. A
  // blank or non-string url means the start page, a folder is no page, and an upper-case scheme is
  // read as a relative path whose slashes collapse.
  const Case cases[] = {
      {" https://example.test/a?b=1 ", "https://example.test/a?b=1", "https://example.test/a?b=1"},
      {"docs/page.html?x=1", "file://" + r + "/docs/page.html?x=1", r + "/docs/page.html?x=1"},
      {"my dir#1/p.html", "file://" + r + "/my%20dir%231/p.html", r + "/my dir#1/p.html"},
      {"   ", "file://" + r + "/index.html", r + "/index.html"},
      {7, "file://" + r + "/index.html", r + "/index.html"},
      {"docs/page.html#top", "there is no page to screenshot at " + r + "/docs/page.html#top", ""},
      {"docs", "there is no page to screenshot at " + r + "/docs", ""},
      {"HTTP://example.test/", "there is no page to screenshot at " + r + "/HTTP:/example.test", ""},
      {"../elsewhere.html",
       "path escapes the workspace root; enable Full PC access in Settings to work outside it", ""},
  };
  for (const auto& c : cases) {
    std::string captured, address;
    try {
      captured = render(json{{"url", c.url}})["captured"];
      // This is reached only when the render returned, so a log left by the previous case is never
      // taken for the address of a failed one.
      address = logged().at(logged().size() - 2);
    } catch (const std::exception& e) {
      address = e.what();
    }
    EXPECT_EQ(address, c.address) << c.url.dump();
    EXPECT_EQ(captured, c.captured) << c.url.dump();
  }
}

TEST_F(HeadlessScreenshot, WithoutAPageTheFirstHtmlFileWithinThreeLevelsIsUsed) {
  struct Case {
    std::vector<std::string> files;
    std::string found;  // relative path, or empty: none
  };
  // The file itself counts as a level: a/b/page.html is on the third and found, a/b/c/page.html is
  // on the fourth and not. The node_modules page is also on the third, so it is the folder name
  // that rules it out. Index.HTM shows that letter case does not matter.
  const Case cases[] = {
      {{"site/Index.HTM"}, "site/Index.HTM"},
      {{"node_modules/pkg/index.html", "notes.txt"}, ""},
      {{"a/b/c/page.html"}, ""},
      {{"a/b/page.html"}, "a/b/page.html"},
  };
  for (const auto& c : cases) {
    // Each case gets its own project, since a page left by an earlier one would be found instead.
    TempDir project;
    for (const auto& f : c.files) testing::put(project / f, "<p>x</p>");
    auto ctx = context();
    // The fixture's root has an index.html, which would end the search at once.
    ctx.workspace_root = project.path();
    std::string got;
    try {
      got = render_page_screenshot(ctx, json::object(), {tools_ / "browser"})["captured"];
    } catch (const std::exception& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.found.empty() ? "no page to screenshot: none was given and this project has no index.html or "
                                     "HTML file"
                                   : (project / c.found).string());
  }
}

TEST_F(HeadlessScreenshot, SizesAndDelayAreClampedAndOddValuesTakeTheDefault) {
  struct Case {
    json args;
    std::string size, delay;
  };
  // Whole numbers out of range move to the nearest limit: width 100 gives 320 and 5000 gives 3840,
  // height 100 gives 240 and 5000 gives 4000, delay 0 gives 1200 and 99999 gives 30000. A negative
  // height takes the default 800 and not the lower limit 240, and a delay given as text takes
  // 2500.
  const Case cases[] = {
      {{{"width", 100}, {"height", 5000}, {"delayMs", 0}}, "320,4000", "1200"},
      {{{"width", 5000}, {"height", 100}, {"delayMs", 99999}}, "3840,240", "30000"},
      {{{"width", 1280.5}, {"height", -5}, {"delayMs", "3000"}}, "1280,800", "2500"},
      {{{"width", 640}, {"height", 480}, {"delayMs", 1500}}, "640,480", "1500"},
  };
  for (const auto& c : cases) {
    render(c.args);
    EXPECT_EQ(logged_value("--window-size="), c.size) << c.args.dump();
    EXPECT_EQ(logged_value("--virtual-time-budget="), c.delay) << c.args.dump();
  }
}

TEST_F(HeadlessScreenshot, RefusesDesktopTargetsAndSaysWhenNoBrowserIsInstalled) {
  // The target is compared without its surrounding blanks and without regard to case; only the
  // start of the message is checked.
  EXPECT_EQ(error_of([&] { render(json{{"target", " Screen "}}); }).rfind("screenshots of the desktop are not "
                                                                          "available: captures are pages only.", 0),
            0u);
  EXPECT_EQ(render(json{{"target", "pane"}})["scope"], "page");
  EXPECT_EQ(error_of([&] { render_page_screenshot(context(), json::object(), {tools_ / "missing"}); }),
            "no Edge, Chrome, Brave or Chromium install found for a page screenshot");
  auto stopped = context();
  // The flag is up before the call, and "cancelled" is expected although this browser would have
  // written its picture.
  stopped.cancel_flag->store(true);
  EXPECT_EQ(error_of([&] { render_page_screenshot(stopped, json::object(), {tools_ / "browser"}); }), "cancelled");
}

TEST(HeadlessArguments, TheSandboxIsLeftOutOnlyForRoot) {
  // The picture and the profile come first, then the address, width, height and delay, as the
  // expected arguments below show.
  HeadlessShot shot{"/p/shot-1.png", "/p/shot-1.profile", "file:///p/index.html", 800, 600, 1500};
  const std::vector<std::string> expected = {
      "--headless=new", "--disable-gpu", "--hide-scrollbars", "--no-first-run", "--no-default-browser-check",
      "--disable-extensions", "--mute-audio", "--user-data-dir=/p/shot-1.profile", "--force-device-scale-factor=1",
      "--run-all-compositor-stages-before-draw", "--disable-new-content-rendering-timeout", "--window-size=800,600",
      "--virtual-time-budget=1500", "--screenshot=/p/shot-1.png", "file:///p/index.html"};
  EXPECT_EQ(headless_arguments(shot, false), expected);
  auto as_root = expected;
  // The page address has to stay last, so the extra switch goes in just before it.
  as_root.insert(as_root.end() - 1, "--no-sandbox");
  EXPECT_EQ(headless_arguments(shot, true), as_root);
}

TEST(FileUrl, EscapesOnlyWhatAnAddressWouldMisread) {
  const std::pair<const char*, const char*> cases[] = {
      {"/site/my page.html", "file:///site/my%20page.html"},
      {"/a#b/c?d%e.html", "file:///a%23b/c%3Fd%25e.html"},
      {"/back\\slash/\xC3\xA9.html", "file:///back%5Cslash/\xC3\xA9.html"},
      {"rel/x.html", "file:///rel/x.html"},
  };
  for (const auto& [path, url] : cases) EXPECT_EQ(file_url_for_path(path), url) << path;
}

// The page answers the blank check and, when asked, captures its browser tab.
PageDouble page_with(bool uniform, bool tab_capture) {
  // The double is built directly in the caller's variable. That matters because its constructor
  // hands `this` to the sink, and its mutex rules out a copy or a move. The two flags are captured
  // by value, as they are used after this function has returned.
  return PageDouble([uniform, tab_capture](const std::string& action, const json&) -> std::optional<PageAnswer> {
    if (action == "inspect") return PageAnswer{true, json{{"uniform", uniform}, {"colors", uniform ? 1 : 5}}, nullptr};
    if (action == "screenshot" && tab_capture)
      return PageAnswer{true, json{{"png", kPixelPng}, {"url", "http://127.0.0.1:1/tab"}, {"uniform", false}}, nullptr};
    return PageAnswer{false, nullptr, "Error: no browser tab"};
  });
}

TEST_F(HeadlessScreenshot, AFailedOrBlankRenderFallsBackToTheLivePage) {
  {
    // No branch of the script matches "none", so it ends without writing a picture.
    mode("none");
    PageDouble page = page_with(false, true);
    const json r = render(json::object(), &page);
    EXPECT_EQ(r["scope"], "browser-pane");
    EXPECT_EQ(r["captured"], "http://127.0.0.1:1/tab");
    EXPECT_EQ(r["note"], "The headless render failed, so this is the live page from the software's browser pane.");
    EXPECT_EQ(fs::path(r["path"].get<std::string>()).filename().string().rfind("page-", 0), 0u);
  }
  {
    // The same failure without a shell: the error of the render itself comes through. With no
    // label the file name starts with "shot-".
    const std::string e = error_of([&] { render(json::object()); });
    EXPECT_EQ(e.rfind("the headless browser produced no image at " + root_.path().string() +
                          "/.tessarivolta/screenshots/shot-",
                      0),
              0u)
        << e;
  }
  mode("write");
  {
    // Here the picture is written, but the page judges it to be one flat colour, which is enough
    // to turn to the live page.
    PageDouble page = page_with(true, true);
    const json r = render(json::object(), &page);
    EXPECT_EQ(r["note"],
              "The headless render came back blank, so this is the live page from the software's browser pane.");
  }
  {
    // With a blank picture and no tab to capture the call fails, and the flat picture is deleted
    // instead of being left among the screenshots.
    PageDouble page = page_with(true, false);
    EXPECT_EQ(error_of([&] { render(json::object(), &page); }).rfind("this page rendered as a single flat colour", 0),
              0u);
    EXPECT_EQ(logged_value("--screenshot=").empty(), false);
    EXPECT_FALSE(fs::exists(logged_value("--screenshot=")));
  }
  {
    // A picture that is not blank is kept, so it does not matter that the tab cannot be captured.
    PageDouble page = page_with(false, false);
    EXPECT_EQ(render(json::object(), &page)["scope"], "page");
  }
}

TEST_F(HeadlessScreenshot, StopKillsTheBrowserWithEverythingItStarted) {
  mode("hang");
  auto ctx = context();
  std::thread stopper([&] {
    // The script writes this file once its child is running, so the stop comes when there is a
    // child to kill as well.
    testing::wait_until([&] { return fs::exists(tools_ / "log.child"); }, std::chrono::seconds(10), std::chrono::milliseconds(20));
    ctx.cancel_flag->store(true);
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(error_of([&] { render_page_screenshot(ctx, json::object(), {tools_ / "browser"}); }), "cancelled");
  stopper.join();
  // Five seconds is far below the 300 the child sleeps, so the browser cannot have ended by
  // itself.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  const pid_t grandchild = std::stoi(testing::slurp(tools_ / "log.child"));
  // Signal 0 delivers nothing and only asks whether the process exists. The child may take a
  // moment to be reaped, hence the wait.
  EXPECT_TRUE(testing::wait_until([&] { return ::kill(grandchild, 0) != 0; }, std::chrono::seconds(2)));
  // This finds the script, whose command line holds its path. The child's is just "sleep 300",
  // which is why it was checked by its number above.
  EXPECT_EQ(processes_mentioning(tools_.path().string()), 0u);
  EXPECT_FALSE(fs::exists(fs::path(logged_value("--user-data-dir="))));
}

// A browser whose shutdown hangs once the picture is written: the picture is taken as soon as it is
// written (not at the 26 s limit), and the browser goes with all it started.
TEST_F(HeadlessScreenshot, APictureWrittenEndsTheWaitForTheBrowser) {
  mode("write-hang");
  const auto start = std::chrono::steady_clock::now();
  const json result = render_page_screenshot(context(), json::object(), {tools_ / "browser"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  EXPECT_EQ(result["scope"], "page");
  EXPECT_EQ(result["width"], 1);
  // Killed: gone, or a zombie left for whoever adopted it to reap.
  const fs::path stat = fs::path("/proc") / util::trim(testing::slurp(tools_ / "log.child")) / "stat";
  auto ended = [&] {
    const std::string text = testing::slurp(stat);
    // The line reads like "812 (sleep) Z 1": the name may itself hold a bracket, so the last one
    // is sought. Here it is at index 10, and the state letter two further on at 12. An empty text
    // means that the process is gone.
    const auto close = text.rfind(')');
    return close == std::string::npos || text.substr(close + 2, 1) == "Z";
  };
  EXPECT_TRUE(testing::wait_until(ended, std::chrono::seconds(2)));
  EXPECT_EQ(processes_mentioning(tools_.path().string()), 0u);
  EXPECT_FALSE(fs::exists(fs::path(logged_value("--user-data-dir="))));
}

// The RGB pixels of a PNG file, row by row; empty when it cannot be read.
std::vector<unsigned char> rgb_pixels(const fs::path& file, unsigned& width) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, file.c_str())) return {};
  // The format is chosen between the two libpng calls: the first has filled in width and height,
  // and the buffer size below depends on the format, here three bytes a pixel.
  image.format = PNG_FORMAT_RGB;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  // A row stride of 0 asks for rows without padding, which the index arithmetic of the callers
  // relies on.
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  width = image.width;
  return pixels;
}

// Debian's chromium, as a user would have it, with a home of its own that it must leave untouched.
TEST(HeadlessChromium, RendersTheProjectsStartPageAndLeavesNoProcess) {
  const auto chromium = find_headless_browser(headless_browser_candidates());
  if (!chromium) GTEST_SKIP() << "no Chromium-family browser installed";
  TempDir home;
  // The home variables all point into one empty folder, so that a stray write by the browser would
  // show up in the last check.
  testing::ScopedEnv home_env("HOME", home.path().c_str());
  testing::ScopedEnv config_env("XDG_CONFIG_HOME", (home / ".config").c_str());
  testing::ScopedEnv cache_env("XDG_CACHE_HOME", (home / ".cache").c_str());
  testing::ScopedEnv data_env("XDG_DATA_HOME", (home / ".local" / "share").c_str());
  TempDir project;
  testing::put(project / "index.html",
               "<body style='margin:0;background:#fff'><div style='width:200px;height:100px;background:#c00'></div>"
               "<h1>Fixture</h1></body>");
  tools::ToolContext ctx;
  ctx.workspace_root = project.path();
  ctx.cancel_flag = std::make_shared<std::atomic<bool>>(false);
  // No candidates are passed, so the call searches for the browser by itself.
  const json r = render_page_screenshot(ctx, json{{"width", 400}, {"height", 300}, {"delayMs", 1200}});
  EXPECT_EQ(r["scope"], "page");
  EXPECT_EQ(r["width"], 400);
  EXPECT_EQ(r["height"], 300);
  unsigned width = 0;
  const auto pixels = rgb_pixels(r["path"].get<std::string>(), width);
  // This has to stop the test on failure, because `at` indexes without a bounds check. The
  // expected size is 360000 bytes.
  ASSERT_EQ(pixels.size(), 400u * 300u * 3u);
  const auto at = [&](unsigned x, unsigned y) {
    // For the point 100,50 the index is (50 * 400 + 100) * 3 = 60300. With no margin the block
    // covers x 0 to 199 and y 0 to 99, so this is its middle.
    const auto* p = &pixels[(y * width + x) * 3];
    return std::vector<int>{p[0], p[1], p[2]};
  };
  EXPECT_EQ(at(100, 50), (std::vector<int>{0xcc, 0, 0})) << "the red block";
  EXPECT_EQ(at(300, 250), (std::vector<int>{0xff, 0xff, 0xff})) << "the white page";
  EXPECT_EQ(processes_mentioning(project.path().string()), 0u);
  EXPECT_TRUE(fs::is_empty(home.path())) << "nothing landed in the user's home";
}

}  // namespace
}  // namespace tessa::browser
