#include "browser/input_watch.h"

#include <fmt/format.h>
#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "browser/cursor_overlay.h"
#include "browser/pane_state.h"

namespace tessa::browser {
namespace {

bool log_enabled() { return std::getenv("TESSA_STARTUP_LOG") != nullptr; }

// Whether a GDK key value types a character: Latin-1 and the other character sets and the dead keys (all
// below 0xff00), the keypad's space, operators, digits and equals sign, and Unicode key values. Those are
// logged as "char", never by value: what the user types into a page may be a password.
bool types_character(unsigned keyval) {
  return keyval < 0xff00 || keyval >= 0x01000000 || keyval == 0xff80 || (keyval >= 0xffaa && keyval <= 0xffb9) ||
         keyval == 0xffbd;
}

// Off the main thread: a main-thread page script would wait on the main thread itself.
void hand_over(platform::Shell& shell) {
  try {
    set_cursor_overlay(shell, false);
  } catch (const std::exception&) {
    // the pane may be gone; the claim stands
  }
  try {
    shell.emit("pane-browser-takeover", ordered_json(nullptr));
  } catch (const std::exception&) {
  }
}

[[noreturn]] void diagnostics_thread() {
  pthread_setname_np(pthread_self(), "input-watch-log");
  PaneState& s = pane_state();
  while (true) {
    std::this_thread::sleep_for(std::chrono::seconds(5));
    std::fputs(fmt::format("[input-watch] seen kb={} mb={} kb-claims={} mb-claims={}\n", s.keys_seen.load(),
                           s.mouse_seen.load(), s.key_claims.load(), s.mouse_claims.load())
                   .c_str(),
               stderr);
  }
}

}  // namespace

void start_input_watch_log() {
  if (!log_enabled()) return;
  std::call_once(pane_state().input_started, [] {
    try {
      std::thread(diagnostics_thread).detach();
    } catch (const std::exception&) {
      // no diagnostics, nothing else lost
    }
  });
}

bool claim_takeover(const std::shared_ptr<PaneService>& pane) {
  PaneState& s = pane_state();
  if (!s.active.load()) return false;
  if (s.design.load()) return false;  // clicks are design picks then
  if (s.paused.exchange(true)) return false;
  pane->executor.spawn_blocking([pane] { hand_over(pane->shell); });
  return true;
}

void pane_user_input(const std::shared_ptr<PaneService>& pane, const platform::UserInput& input) {
  PaneState& s = pane_state();
  if (input.kind == platform::UserInput::Kind::Key) {
    s.keys_seen.fetch_add(1);
    if (log_enabled()) {
      const std::string key = types_character(input.keyval) ? "char" : fmt::format("{:#x}", input.keyval);
      std::fputs(fmt::format("[input-watch] keydown vk={} fg={} focus={}\n", key, input.window_active,
                             input.view_focused)
                     .c_str(),
                 stderr);
    }
    if (input.window_active && input.view_focused && claim_takeover(pane)) s.key_claims.fetch_add(1);
    return;
  }
  s.mouse_seen.fetch_add(1);
  if (claim_takeover(pane)) s.mouse_claims.fetch_add(1);
}

}  // namespace tessa::browser
