#include "app/run.h"

#include <linux/close_range.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "app/page_calls.h"
#include "app/setup.h"
#include "app/startup_log.h"
#include "app/watchdog.h"
#include "browser/pane.h"
#include "config/app_context.h"
#include "config/updater.h"
#include "pi/engine_process.h"
#include "platform/single_instance.h"
#include "util/error.h"

namespace tessa::app {
namespace {

constexpr std::size_t kStartupThreadStack = 8 * 1024 * 1024;

// The process lives as long as its loop; these are never torn down (the core does no work at shutdown).
struct Program {
  std::vector<std::string> argv;
  bool automation = false;
  std::unique_ptr<platform::SingleInstance> instance;
  platform::DesktopShell* shell = nullptr;
  Dispatcher* dispatcher = nullptr;
  std::shared_ptr<AppState> state;
};
Program program;

struct ContextResult {
  std::optional<config::AppContext> context;
  std::string error;
};

void* app_context_thread(void* out) {
  auto* result = static_cast<ContextResult*>(out);
  try {
    // Test hook: TESSA_TEST_FAIL_CONFIG makes the builder fail, so that tests can see the start-up failure.
    if (std::getenv("TESSA_TEST_FAIL_CONFIG") != nullptr) fail("forced by TESSA_TEST_FAIL_CONFIG");
    result->context = config::build_app_context();
  } catch (const std::exception& e) {
    result->error = e.what();
  } catch (...) {
    result->error = "unknown failure";
  }
  return nullptr;
}

// Builds the configuration on its own thread with an 8 MiB stack and waits for it. Exits 101 on failure.
std::optional<config::AppContext> build_context_on_startup_thread() {
  ContextResult result;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStartupThreadStack);
  pthread_t thread;
  const int err = pthread_create(&thread, &attr, app_context_thread, &result);
  pthread_attr_destroy(&attr);
  if (err != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", system_error_text(err).c_str());
    return std::nullopt;
  }
  pthread_setname_np(thread, "app-context");
  pthread_join(thread, nullptr);
  if (!result.context) {
    std::fprintf(stderr, "thread 'app-context' failed: %s\n", result.error.c_str());
    std::fprintf(stderr, "the generated application configuration failed during creation\n");
  }
  return std::move(result.context);
}

std::string current_dir() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : cwd.string();
}

[[noreturn]] void end_process(int code) {
  pi::end_all_engines();  // no engine outlives the program
  std::fflush(stdout);
  std::fflush(stderr);
  program.instance.reset();
  _exit(code);
}

void restart_process() {
  pi::end_all_engines();
  program.instance.reset();
  std::vector<char*> args;
  for (auto& arg : program.argv) args.push_back(arg.data());
  args.push_back(nullptr);
  std::fflush(stdout);
  std::fflush(stderr);
  // The new image must not inherit the web processes' channels or the display connection: a web process
  // whose channel stays open would never end.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  // The program's file as it was at start: after an update /proc/self/exe still names the replaced one.
  const auto& file = config::running_program_file();
  ::execv(file.empty() ? "/proc/self/exe" : file.c_str(), args.data());
  std::fprintf(stderr, "could not restart: %s\n", last_system_error().c_str());
  end_process(1);
}

ShellActions shell_actions() {
  // Test hook: with TESSA_TEST_PAGE_NO_SHOW the page's show and focus requests succeed without effect,
  // standing in for a page that never shows its window.
  const bool page_shows = std::getenv("TESSA_TEST_PAGE_NO_SHOW") == nullptr;
  ShellActions actions;
  actions.show_window = [page_shows] {
    if (page_shows) program.shell->show_main_window();
  };
  actions.focus_window = [page_shows] {
    if (page_shows) program.shell->focus_main_window();
  };
  actions.exit_process = [](int code) { end_process(code); };
  actions.restart_process = [] { restart_process(); };
  return actions;
}

void on_hand_over() {
  if (program.instance && program.instance->accept_hand_over()) {
    focus_main_window_on_second_instance(*program.shell);
  }
}

void open_external(const std::string& url) {
  if (program.dispatcher == nullptr) return;
  program.dispatcher->invoke("open_external", json{{"url", url}}, [](bool ok, const ordered_json& value) {
    if (!ok) std::fprintf(stderr, "could not open %s\n", value.is_string() ? value.get<std::string>().c_str() : "");
  });
}

// Every page load of every web view: a start-up log line; a load of window "main"'s page closes the pane.
void on_page_load(std::string_view label, platform::PageLoad event, std::string_view url) {
  startup_log(browser::page_load_label(event, url));
  if (program.dispatcher == nullptr) return;
  browser::pane_page_load_handler(*program.shell, label, event,
                                  [](std::function<void()> task) { program.dispatcher->spawn(std::move(task)); });
}

// The loop's Ready event: window "main" with the page, the setup hook, then the loop is ready.
// A failure here (a thread that cannot be started) is fatal; no exception crosses into the loop.
void on_ready() try {
  auto actions = shell_actions();
  program.shell->set_page_load_hook(on_page_load);
  program.shell->create_main_window([actions](const std::string& cmd, json args, Reply reply) {
    route_page_call(cmd, std::move(args), program.dispatcher, actions, reply);
  });

  program.state = setup_core();
  program.dispatcher = new Dispatcher(program.state, *program.shell);
  register_all_commands(*program.dispatcher);
  program.shell->install_dialogs();
  main_window_watchdog(*program.shell).detach();

  startup_log("run: event loop ready");
} catch (const std::exception& e) {
  std::fprintf(stderr, "setting up the application failed: %s\n", e.what());
  end_process(101);
}

}  // namespace

int run(int argc, char** argv, const OpenDesktop& open_desktop) {
  startup_log("run: enter");
  config::running_program_file();  // noted before an update can replace it
  std::signal(SIGPIPE, SIG_IGN);  // a closed standard stream must not end the program
  for (int i = 0; i < argc; ++i) program.argv.emplace_back(argv[i]);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) program.automation = true;
  }

  auto context = build_context_on_startup_thread();
  if (!context) return 101;

  // One running copy: a second launch hands over its folder and arguments and ends before any window.
  try {
    platform::HandOver mine{current_dir(), std::vector<std::string>(program.argv.begin() + 1, program.argv.end())};
    program.instance = platform::SingleInstance::claim(platform::single_instance_dir(), mine);
    if (!program.instance) return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the single-instance check is unavailable: %s\n", e.what());
  }

  DesktopRequest request{std::move(*context), program.automation, open_external};
  auto shell = open_desktop(argc, argv, std::move(request));
  if (!shell) {
    std::fprintf(stderr, "building the application failed: cannot open the display\n");
    return 101;
  }
  program.shell = shell.release();
  if (program.instance) program.shell->watch_readable(program.instance->fd(), on_hand_over);

  // Ready comes first: before any socket of the loop (a WebDriver session asking for the
  // window under --automation, a second launch) is served, window "main" exists.
  program.shell->run_loop(on_ready);
  end_process(0);
}

}  // namespace tessa::app
