#include "browser/headless_screenshot.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <string_view>
#include <system_error>
#include <thread>

#include "browser/page_bridge.h"
#include "browser/screenshots.h"
#include "core/json_fields.h"
#include "platform/process.h"
#include "tools/search_tools.h"
#include "tools/tree_walk.h"
#include "util/atomic_file.h"
#include "util/error.h"
#include "util/fd.h"
#include "util/text.h"
#include "util/base64.h"
#include "workspace/paths.h"

namespace tessa::browser {
namespace {

namespace fs = std::filesystem;

// How often a wait for the browser looks at the run's cancel flag; the browser's end and its
// picture are noticed as they happen.
constexpr auto kCancelCheck = std::chrono::milliseconds(120);
constexpr std::uint64_t kInspectLimitSeconds = 8;
constexpr int kWaitMarginMs = 25000;
constexpr const char* kRenderNote = "The image is the page alone, rendered headlessly: no desktop and no other windows.";
constexpr const char* kFailedNote =
    "The headless render failed, so this is the live page from the software's browser pane.";
constexpr const char* kBlankNote =
    "The headless render came back blank, so this is the live page from the software's browser pane.";

// A whole number argument: a JSON integer that is not negative, clamped; anything else the default.
int bounded_int(const json& arguments, const char* key, int fallback, int low, int high) {
  const std::optional<std::uint64_t> count = core::optional_count_member(arguments, key);
  if (!count) return fallback;
  const std::uint64_t v = *count;
  if (v < static_cast<std::uint64_t>(low)) return low;
  if (v > static_cast<std::uint64_t>(high)) return high;
  return static_cast<int>(v);
}

std::string trimmed_text(const json& arguments, const char* key) {
  const std::string* text = core::string_member(arguments, key);
  return text ? util::trim(*text) : std::string();
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

bool is_page_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// The page to render: the address for the browser and the `captured` text of the result.
struct ChosenPage {
  std::string address;
  std::string captured;
};

// The project's start page: index.html in the root, else the first .html/.htm file of a walk three
// levels deep that leaves out build, tool and cache folders below the root.
std::optional<fs::path> default_page(const fs::path& root) {
  if (is_page_file(root / "index.html")) return root / "index.html";
  std::optional<fs::path> found;
  tools::walk_tree(root.string(), 3, [&](const tools::WalkEntry& e) {
    if (e.is_dir) return tools::skipped_dir_name(e.name) ? tools::WalkStep::SkipDir : tools::WalkStep::Continue;
    if (!e.is_file) return tools::WalkStep::Continue;
    const std::string name = util::ascii_lower(std::string(e.name));
    if (ends_with(name, ".html") || ends_with(name, ".htm")) {
      found = fs::path(e.path);
      return tools::WalkStep::Stop;
    }
    return tools::WalkStep::Continue;
  });
  return found;
}

ChosenPage choose_page(const tools::ToolContext& context, const json& arguments) {
  const std::string url = trimmed_text(arguments, "url");
  if (url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0) return {url, url};
  if (!url.empty()) {
    const auto q = url.find('?');
    const std::string query = q == std::string::npos ? "" : url.substr(q);
    const fs::path path =
        workspace::check_workspace_path(context.workspace_root, url.substr(0, q), context.full_access);
    if (!is_page_file(path)) fail(fmt::format("there is no page to screenshot at {}", workspace::display_path(path)));
    return {file_url_for_path(path) + query, workspace::display_path(path) + query};
  }
  const auto page = default_page(context.workspace_root);
  if (!page) fail("no page to screenshot: none was given and this project has no index.html or HTML file");
  return {file_url_for_path(*page), workspace::display_path(*page)};
}

// This process's environment with the home folder and the XDG config and cache folders moved to `home`:
// the browser's own files outside its profile (crash reports, certificate store, settings caches) then
// land in the throw-away profile too, not in the user's home.
std::vector<std::string> browser_environment(const fs::path& home) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view e(*entry);
    if (e.starts_with("HOME=") || e.starts_with("XDG_CONFIG_HOME=") || e.starts_with("XDG_CACHE_HOME=")) continue;
    env.emplace_back(e);
  }
  env.push_back("HOME=" + home.string());
  env.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
  env.push_back("XDG_CACHE_HOME=" + (home / ".cache").string());
  return env;
}

// Notices the browser's picture being written: the output's folder is watched for the file being
// closed after writing, or renamed into place. A watch that could not be set up notices nothing.
class PictureWatch {
 public:
  explicit PictureWatch(const fs::path& output)
      : name_(output.filename().string()), fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ && ::inotify_add_watch(fd_.get(), output.parent_path().c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0)
      fd_.reset();
  }

  int fd() const { return fd_.get(); }

  // Takes the events waiting; true once one of them names the picture.
  bool written() {
    if (!fd_) return false;
    alignas(inotify_event) char buffer[4096];
    bool seen = false;
    for (;;) {
      const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
      if (n <= 0) return seen;
      for (std::size_t at = 0; at < static_cast<std::size_t>(n);) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        if (e->len > 0 && name_ == e->name) seen = true;
        at += sizeof(inotify_event) + e->len;
      }
    }
  }

 private:
  std::string name_;
  util::Fd fd_;
};

// Kills the browser with its whole group and deletes its profile folder. The deletion runs beside the
// reap, as the kernel takes tens of milliseconds to tear a killed browser down and the few hundred
// files of a profile take as long to delete; a last pass after the reap takes whatever a dying
// process was still creating.
void end_browser(platform::ChildProcess& child, const fs::path& profile) {
  child.signal_group();
  std::thread reaper;
  try {
    reaper = std::thread([&child] { child.kill_group(); });
  } catch (const std::system_error&) {
    child.kill_group();  // no thread to spare: one after the other
  }
  std::error_code ec;
  try {
    fs::remove_all(profile, ec);
  } catch (const std::bad_alloc&) {
  }
  if (reaper.joinable()) reaper.join();
  fs::remove_all(profile, ec);
}

// Runs the browser until it ends, it has written its picture (it is then stopped: its own shutdown
// adds nothing to the picture), the limit passes (killed, then the steps go on) or the run is
// stopped (killed, then "cancelled"). The whole process group and the profile folder go with it on
// every way out.
void run_browser(const fs::path& program, const std::vector<std::string>& args, const fs::path& profile,
                 const fs::path& home, const fs::path& output, const tools::ToolContext& context, int delay_ms) {
  platform::SpawnOptions options;
  options.program = program.string();
  options.args = args;
  options.pipe_output = false;
  options.env = browser_environment(home);
  PictureWatch picture(output);
  std::optional<platform::ChildProcess> child;
  try {
    child.emplace(platform::ChildProcess::spawn(options));
  } catch (const std::exception&) {
    std::throw_with_nested(Error("start the headless browser"));
  }
  const util::Fd ended = child->exit_descriptor();
  const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms + kWaitMarginMs);
  while (true) {
    if (context.cancelled()) {
      end_browser(*child, profile);
      fail("cancelled");
    }
    std::optional<int> code;
    try {
      code = child->try_wait();
    } catch (const std::exception&) {
      end_browser(*child, profile);
      throw;
    }
    if (code || picture.written()) {
      end_browser(*child, profile);  // the browser itself, or helpers it left behind in its group
      return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now > limit) {
      end_browser(*child, profile);
      return;
    }
    // Sleeps until the browser ends, the picture is written, the limit or the next look at the
    // cancel flag.
    pollfd fds[2] = {{ended.get(), POLLIN, 0}, {picture.fd(), POLLIN, 0}};
    const auto wait = std::min<std::chrono::steady_clock::duration>(kCancelCheck, limit - now);
    ::poll(fds, 2, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
  }
}

// Asks the page whether the picture is one flat colour; every failure counts as not blank.
bool render_is_blank(const tools::ToolContext& context, const fs::path& output) {
  if (context.shell == nullptr) return false;
  std::string bytes;
  try {
    bytes = util::read_file(output);
  } catch (const std::exception&) {
    return false;
  }
  if (bytes.empty()) return true;
  try {
    const json answer = browser_request(*context.shell, "inspect", json{{"png", util::base64_encode(bytes)}},
                                        context.cancel_flag, kInspectLimitSeconds);
    const json result = parse_browser_answer(answer);
    const json* uniform = core::member(result, "uniform");
    return uniform != nullptr && uniform->is_boolean() && uniform->get<bool>();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

std::vector<fs::path> headless_browser_candidates() {
  static constexpr const char* kNames[] = {"microsoft-edge",        "microsoft-edge-stable", "google-chrome",
                                           "google-chrome-stable",  "brave-browser",         "chromium",
                                           "chromium-browser"};
  static constexpr const char* kInstalled[] = {"/opt/microsoft/msedge/msedge", "/opt/google/chrome/chrome",
                                               "/opt/brave.com/brave/brave", "/usr/bin/chromium"};
  std::vector<fs::path> out;
  for (const char* name : kNames)
    if (auto found = platform::find_on_path(name)) out.push_back(*found);
  for (const char* path : kInstalled) out.emplace_back(path);
  return out;
}

std::optional<fs::path> find_headless_browser(const std::vector<fs::path>& candidates) {
  for (const auto& c : candidates) {
    struct stat st {};
    if (::stat(c.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(c.c_str(), X_OK) == 0) return c;
  }
  return std::nullopt;
}

std::vector<std::string> headless_arguments(const HeadlessShot& shot, bool as_root) {
  std::vector<std::string> args = {
      "--headless=new",
      "--disable-gpu",
      "--hide-scrollbars",
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-extensions",
      "--mute-audio",
      "--user-data-dir=" + workspace::display_path(shot.profile),
      "--force-device-scale-factor=1",
      "--run-all-compositor-stages-before-draw",
      "--disable-new-content-rendering-timeout",
      fmt::format("--window-size={},{}", shot.width, shot.height),
      fmt::format("--virtual-time-budget={}", shot.delay_ms),
      "--screenshot=" + workspace::display_path(shot.output),
  };
  // Chromium-family browsers refuse to run as root inside their sandbox.
  if (as_root) args.push_back("--no-sandbox");
  args.push_back(shot.address);
  return args;
}

std::string file_url_for_path(const fs::path& path) {
  std::string text = workspace::display_path(path);
  if (text.empty() || text.front() != '/') text.insert(text.begin(), '/');
  std::string out = "file://";
  for (char c : text) {
    switch (c) {
      case ' ': out += "%20"; break;
      case '#': out += "%23"; break;
      case '%': out += "%25"; break;
      case '?': out += "%3F"; break;
      case '\\': out += "%5C"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

json render_page_screenshot(const tools::ToolContext& context, const json& arguments) {
  return render_page_screenshot(context, arguments, headless_browser_candidates());
}

json render_page_screenshot(const tools::ToolContext& context, const json& arguments,
                            const std::vector<fs::path>& candidates) {
  if (context.cancelled()) fail("cancelled");
  const std::string target = util::ascii_lower(trimmed_text(arguments, "target"));
  if (target == "desktop" || target == "screen")
    fail("screenshots of the desktop are not available: captures are pages only. For a page that is open in the "
         "browser pane, use browser_screenshot; otherwise call this tool without a target to render the page "
         "headlessly.");
  HeadlessShot shot;
  shot.output = screenshot_file_path(context.workspace_root, arguments, "shot");
  const ChosenPage page = choose_page(context, arguments);
  shot.address = page.address;
  const auto program = find_headless_browser(candidates);
  if (!program) fail("no Edge, Chrome, Brave or Chromium install found for a page screenshot");
  shot.width = bounded_int(arguments, "width", 1280, 320, 3840);
  shot.height = bounded_int(arguments, "height", 800, 240, 4000);
  shot.delay_ms = bounded_int(arguments, "delayMs", 2500, 1200, 30000);
  shot.profile = fs::path(shot.output).replace_extension("profile");
  std::error_code ec;
  fs::remove(shot.output, ec);
  const fs::path home = shot.profile / "home";
  fs::create_directories(home, ec);
  try {
    run_browser(*program, headless_arguments(shot, ::geteuid() == 0), shot.profile, home, shot.output, context,
                shot.delay_ms);
  } catch (...) {
    fs::remove_all(shot.profile, ec);  // a failure before the browser ran; its ends delete the folder themselves
    throw;
  }

  if (!is_page_file(shot.output)) {
    if (auto fallback = pane_screenshot_tool(context, arguments, kFailedNote)) return *fallback;
    fail(fmt::format("the headless browser produced no image at {}", workspace::display_path(shot.output)));
  }
  const PngSize size = png_file_size(shot.output);
  const auto file_bytes = fs::file_size(shot.output, ec);
  const std::uint64_t bytes = ec ? 0 : file_bytes;
  if (render_is_blank(context, shot.output)) {
    if (auto fallback = pane_screenshot_tool(context, arguments, kBlankNote)) return *fallback;
    fs::remove(shot.output, ec);
    fail("this page rendered as a single flat colour, so there is nothing to show for it. It is probably animated "
         "and had not painted yet: open it with browser_open and take the screenshot from the browser pane "
         "instead.");
  }
  return screenshot_result(shot.output, size, bytes, page.captured, "page", kRenderNote);
}

}  // namespace tessa::browser
