// Test-only: the real GTK shell with a small app page, the browser pane's commands and its DevTools
// bridge, against pages of a loopback web server. Runs one scripted road and prints a line
// "CHECK <name> <json>" for everything it saw, then "DONE" and exits 0 (2 on time-out).
//   gtk-pane-probe                 the road the pane tests check
//   gtk-pane-probe --bench N       N bridge evaluations (1+1) and N clicks, timed: "BENCH <json>"
//   gtk-pane-probe --serve-page    only prints the loopback page's address and serves it (for the peer)
//   gtk-pane-probe --bench-actions N URL
//                                  N browser_read and N browser_click {text: "Count me"} on the page at URL
//                                  through the agent's tool arms, timed: "BENCH <json>"
#include <arpa/inet.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "app/dispatcher.h"
#include "core/settings.h"
#include "app/watchdog.h"
#include "browser/commands.h"
#include "browser/computer_use.h"
#include "browser/devtools.h"
#include "browser/pane_state.h"
#include "gtk/gtk_shell.h"
#include "util/base64.h"

namespace {

using namespace tessa;
using namespace std::chrono_literals;

// The pages of the loopback server. "/one" records what reaches it in `window.seen`.
const std::map<std::string, std::string> kPages = {
    {"/one", R"HTML(<!doctype html><html><head><title>One</title><style>body{margin:0}</style></head><body>
<button id="b" style="position:absolute;left:20px;top:30px;width:120px;height:40px">Press</button>
<input id="i" style="position:absolute;left:20px;top:100px;width:200px;height:30px">
<a id="away" href="file:///etc/hostname" style="position:absolute;left:20px;top:160px">away</a>
<div id="inner" style="position:absolute;left:250px;top:30px;width:120px;height:80px;overflow:auto"><div style="height:400px"></div></div>
<div style="height:2000px"></div>
<script>
window.seen = [];
window.clicks = 0;
const note = (entry) => { seen.push(entry); dispatchEvent(new Event("seen")); };
// The entries of `type` once there are `count` of them.
window.until = (type, count) => new Promise((resolve) => {
  const check = () => {
    const found = seen.filter((e) => e.type === type);
    if (found.length < count) return;
    removeEventListener("seen", check);
    resolve(found);
  };
  addEventListener("seen", check);
  check();
});
document.getElementById("b").addEventListener("click", (e) => { window.clicks++; note({ type: "click", trusted: e.isTrusted }); });
document.addEventListener("keydown", (e) => note({ type: "keydown", key: e.key, trusted: e.isTrusted }));
</script></body></html>)HTML"},
    {"/two", "<!doctype html><html><head><title>Two</title></head><body><p>two</p></body></html>"},
};

int start_page_server() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 64) != 0) std::exit(4);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  std::thread([fd] {
    while (true) {
      const int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      std::thread([conn] {
        char buffer[8192];
        const ssize_t n = ::recv(conn, buffer, sizeof(buffer) - 1, 0);
        if (n > 4) {
          const std::string request(buffer, static_cast<std::size_t>(n));
          const auto path = request.substr(4, request.find(' ', 4) - 4);
          if (path == "/redir") {
            // Off the web: WebKit refuses it, then ends the page's web process.
            const std::string moved =
                "HTTP/1.0 302 Found\r\nLocation: file:///etc/hostname\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            (void)::send(conn, moved.data(), moved.size(), MSG_NOSIGNAL);
            ::close(conn);
            return;
          }
          const auto page = kPages.find(path);
          const std::string body = page == kPages.end() ? "<p>none</p>" : page->second;
          const std::string reply = std::string(page == kPages.end() ? "HTTP/1.0 404 Not Found" : "HTTP/1.0 200 OK") +
                                    "\r\nContent-Type: text/html\r\nCache-Control: no-store\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
          (void)::send(conn, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
        ::close(conn);
      }).detach();
    }
  }).detach();
  return ntohs(addr.sin_port);
}

// What the probe waits on: a count of things that happened (events the shell sent, GTK signals the probe
// listens to). wait_until checks its condition again after each, until a deadline.
class Happenings {
 public:
  void note() {
    {
      std::lock_guard lock(mutex_);
      ++count_;
    }
    changed_.notify_all();
  }
  // Whether `condition` held before `deadline`; it is called without the lock, from the probe's thread.
  bool wait_until(const std::function<bool()>& condition, std::chrono::seconds deadline = 20s) {
    const auto give_up = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      std::uint64_t seen = 0;
      {
        std::lock_guard lock(mutex_);
        seen = count_;
      }
      if (condition()) return true;
      std::unique_lock lock(mutex_);
      if (!changed_.wait_until(lock, give_up, [&] { return count_ != seen; })) return false;
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t count_ = 0;
};

Happenings happenings;

// A GTK signal handler that only notes that something happened.
void note_signal(GtkWidget* widget, const char* signal) {
  g_signal_connect_swapped(widget, signal, G_CALLBACK(+[](gpointer) { happenings.note(); }), nullptr);
}

// The shell, recording the events it sends to the page.
class ProbeShell : public platform::GtkShell {
 public:
  using GtkShell::GtkShell;
  void emit(std::string_view event, const ordered_json& payload) override {
    {
      std::lock_guard lock(mutex_);
      events_.push_back({{"event", std::string(event)}, {"payload", payload}});
    }
    GtkShell::emit(event, payload);
    happenings.note();
  }
  json events() {
    std::lock_guard lock(mutex_);
    json out = json::array();
    for (const auto& e : events_) out.push_back(e);
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<json> events_;
};

void check(const std::string& name, const json& value) {
  std::printf("CHECK %s %s\n", name.c_str(), util::dump_compact(value).c_str());
  std::fflush(stdout);
}

// The answer of a command: its value, or {"error": text}.
json answer(app::Dispatcher& d, const std::string& cmd, json args = json::object()) {
  auto [ok, value] = d.call(cmd, std::move(args));
  return ok ? json::parse(value.dump()) : json{{"error", value}};
}

json eval(platform::Shell& shell, const std::string& expression) {
  try {
    return browser::pane_eval(shell, expression);
  } catch (const std::exception& e) {
    return {{"error", e.what()}};
  }
}

json cdp(platform::Shell& shell, const std::string& method, const json& params) {
  try {
    return browser::pane_cdp_call(shell, method, params, browser::kEvalTimeoutSeconds);
  } catch (const std::exception& e) {
    return {{"error", e.what()}};
  }
}

// The pane's state once `url` is shown and loaded (checked again after each load event and each event the
// shell sends); the last state when that does not happen.
json wait_for_page(app::Dispatcher& d, const std::string& url) {
  json state;
  happenings.wait_until([&] {
    state = answer(d, "pane_browser_state");
    return state.is_object() && state.value("url", "") == url && state.value("ready", false);
  });
  return state;
}

// The picture's size from a base64 PNG's header.
json png_size(const std::string& base64) {
  const auto bytes = util::base64_decode(base64);
  if (bytes.size() < 24 || bytes.substr(1, 3) != "PNG") return nullptr;
  auto be32 = [&](std::size_t at) {
    return (static_cast<unsigned>(static_cast<unsigned char>(bytes[at])) << 24) |
           (static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 16) |
           (static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 2])) << 8) |
           static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 3]));
  };
  return {be32(16), be32(20)};
}

json on_main(ProbeShell& shell, const std::function<json()>& read) {
  json out;
  shell.run_on_main([&] { out = read(); }, 5s);
  return out;
}

void click_at(platform::Shell& shell, double x, double y) {
  cdp(shell, "Input.dispatchMouseEvent", {{"type", "mouseMoved"}, {"x", x}, {"y", y}, {"button", "none"}});
  cdp(shell, "Input.dispatchMouseEvent",
      {{"type", "mousePressed"}, {"x", x}, {"y", y}, {"button", "left"}, {"buttons", 1}, {"clickCount", 1}});
  cdp(shell, "Input.dispatchMouseEvent",
      {{"type", "mouseReleased"}, {"x", x}, {"y", y}, {"button", "left"}, {"buttons", 0}, {"clickCount", 1}});
}

// Listens to the pane's load events and size changes (once it exists) and window "main"'s activation.
void listen_to_windows(ProbeShell& shell) {
  on_main(shell, [&] {
    GtkWidget* pane = GTK_WIDGET(shell.web_view(browser::kPaneLabel));
    note_signal(pane, "load-changed");
    note_signal(pane, "size-allocate");
    note_signal(pane, "web-process-terminated");
    note_signal(GTK_WIDGET(shell.main_window()), "notify::is-active");
    return nullptr;
  });
}

bool main_window_active(ProbeShell& shell) {
  return on_main(shell, [&] { return gtk_window_is_active(shell.main_window()) == TRUE; }) == true;
}

// The pane's allocation once it is `width` x `height` (after its size changes).
bool wait_for_size(ProbeShell& shell, int width, int height) {
  return happenings.wait_until([&] {
    return on_main(shell, [&] {
             GtkWidget* pane = GTK_WIDGET(shell.web_view(browser::kPaneLabel));
             return gtk_widget_get_allocated_width(pane) == width && gtk_widget_get_allocated_height(pane) == height;
           }) == true;
  });
}

// The page's records of `type` once there are `count` of them (the page answers when they arrive).
json wait_seen(platform::Shell& shell, const std::string& type, int count) {
  return eval(shell, "until(" + util::dump_compact(json(type)) + ", " + std::to_string(count) + ")");
}

// Runs `step` while a script that never settles is running in the pane's page; answers what the script got
// and whether it got it well before the bridge's time-out.
json leave_running_script(platform::Shell& shell, const std::function<json()>& step) {
  json got;
  bool soon = false;
  std::thread script([&] {
    const auto start = std::chrono::steady_clock::now();
    got = eval(shell, "new Promise(() => { window.reached = true; dispatchEvent(new Event('reached')); })");
    soon = std::chrono::steady_clock::now() - start < 5s;
  });
  // The page says when the script has reached it.
  eval(shell, "window.reached || new Promise((r) => addEventListener('reached', () => r(true), { once: true }))");
  const json stepped = step();
  script.join();
  return {{"step", stepped}, {"script", got}, {"soon", soon}};
}

void road(ProbeShell& shell, app::Dispatcher& d, const std::string& base) {
  const std::string one = base + "/one", two = base + "/two";
  check("no_pane_state", answer(d, "pane_browser_state"));
  check("open", answer(d, "pane_browser_open", {{"url", one}, {"x", 40}, {"y", 50}, {"width", 400}, {"height", 300}}));
  listen_to_windows(shell);
  check("loaded_one", wait_for_page(d, one));
  // Window "main" is still found while the pane is open: by the watchdog, which shows it, and the capture.
  app::main_window_watchdog(shell, 10ms).join();
  check("watchdog_shown", shell.main_window_visible());
  shell.focus_main_window();  // as the page does once it has started; a key press types only then
  happenings.wait_until([&] { return main_window_active(shell); });
  wait_for_size(shell, 400, 300);
  check("bounds", on_main(shell, [&] {
          GtkWidget* pane = GTK_WIDGET(shell.web_view(browser::kPaneLabel));
          int x = 0, y = 0;
          gtk_widget_translate_coordinates(pane, GTK_WIDGET(shell.main_window()), 0, 0, &x, &y);
          return json{{"x", x},
                      {"y", y},
                      {"width", gtk_widget_get_allocated_width(pane)},
                      {"height", gtk_widget_get_allocated_height(pane)},
                      {"mapped", gtk_widget_get_mapped(pane) == TRUE}};
        }));

  const json shot = answer(d, "capture_pane_png");
  const std::string prefix = "data:image/png;base64,";
  check("capture", shot.is_string() && shot.get<std::string>().starts_with(prefix)
                       ? json{{"size", png_size(shot.get<std::string>().substr(prefix.size()))}}
                       : shot);

  check("eval", {eval(shell, "1+1"), eval(shell, "Promise.resolve(5).then((x) => x * 2)"),
                 eval(shell, "new Promise((r) => setTimeout(() => r('late'), 50))"), eval(shell, "undefined"),
                 eval(shell, "({ a: [1, 'x', null], b: false })"), eval(shell, "document.title;"),
                 eval(shell, "(() => { throw new Error('boom'); })()"),
                 eval(shell, "Promise.reject(new TypeError('nope'))"), eval(shell, "1 +")});

  // The agent's input leaves the keyboard where the user had it: in the chat (window "main"'s own page),
  // and none of the agent's keys reaches the chat.
  GtkWidget* chat = GTK_WIDGET(shell.web_view(platform::kMainLabel));
  static int agent_keys_in_chat = 0;
  static std::atomic<int> user_keys_in_chat = 0;
  static std::atomic<int> user_releases_in_chat = 0;
  on_main(shell, [&] {
    gtk_widget_grab_focus(chat);
    g_signal_connect(chat, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* e, gpointer) -> gboolean {
                       if (e->send_event)
                         ++agent_keys_in_chat;
                       else
                         ++user_keys_in_chat;
                       happenings.note();
                       return FALSE;
                     }),
                     nullptr);
    g_signal_connect(chat, "key-release-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* e, gpointer) -> gboolean {
                       if (!e->send_event) ++user_releases_in_chat;
                       happenings.note();
                       return FALSE;
                     }),
                     nullptr);
    return nullptr;
  });
  const auto focus_owner = [&] {
    return on_main(shell, [&] {
      GtkWidget* focus = gtk_window_get_focus(shell.main_window());
      return focus == chat ? "chat" : focus == GTK_WIDGET(shell.web_view(browser::kPaneLabel)) ? "pane" : "other";
    });
  };
  click_at(shell, 80, 50);
  check("click", wait_seen(shell, "click", 1));
  check("focus_after_click", focus_owner());
  // The user's own key press (through the X server) goes to the chat and claims nothing.
  if (std::system("xdotool key x") != 0) check("xdotool", "failed");
  happenings.wait_until([&] { return user_keys_in_chat.load() > 0 && user_releases_in_chat.load() > 0; });
  // A key the chat's page leaves alone goes back to the window once the page has answered, and from there to
  // whichever view has the keyboard focus at that moment: the pane's, were the agent pressing a key by then.
  // The user's key is over once a script sent after it (the page takes both in turn) has been answered.
  static std::atomic<bool> chat_answered = false;
  on_main(shell, [&] {
    webkit_web_view_evaluate_javascript(
        WEBKIT_WEB_VIEW(chat), "0", -1, nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer) {
          if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr))
            g_object_unref(value);
          chat_answered = true;
          happenings.note();
        },
        nullptr);
    return nullptr;
  });
  happenings.wait_until([&] { return chat_answered.load(); });
  check("typing_in_chat",
        {{"key_in_chat", user_keys_in_chat.load() > 0},
         {"active", main_window_active(shell)},
         {"keys_in_pane", browser::pane_state().keys_seen.load()},
         {"paused", browser::pane_state().paused.load()}});
  cdp(shell, "Input.dispatchKeyEvent", {{"type", "keyDown"}, {"key", "a"}, {"text", "a"}});
  cdp(shell, "Input.dispatchKeyEvent", {{"type", "keyUp"}, {"key", "a"}});
  check("key", wait_seen(shell, "keydown", 1));
  // Names longer than one character are pressed whatever their case; another name fails, saying which work.
  for (const char* name : {"enter", "PAGEDOWN", "Home", "f5"}) {
    cdp(shell, "Input.dispatchKeyEvent", {{"type", "rawKeyDown"}, {"key", name}, {"code", name}});
    cdp(shell, "Input.dispatchKeyEvent", {{"type", "keyUp"}, {"key", name}, {"code", name}});
  }
  check("named_keys", wait_seen(shell, "keydown", 5));
  check("unknown_key", cdp(shell, "Input.dispatchKeyEvent", {{"type", "rawKeyDown"}, {"key", "pagedwn"}}));
  click_at(shell, 100, 115);
  cdp(shell, "Input.dispatchKeyEvent", {{"type", "keyDown"}, {"key", "a"}, {"text", "a"}});
  cdp(shell, "Input.dispatchKeyEvent", {{"type", "keyUp"}, {"key", "a"}});
  cdp(shell, "Input.insertText", {{"text", " ok"}});
  check("typed", eval(shell, "document.getElementById('i').value"));  // each input answered once handled
  check("after_keys", {{"focus", focus_owner()}, {"agent_keys_in_chat", agent_keys_in_chat}});
  // A wheel is answered once the page shows where it took it, with no wait after it: the page (the first wheel
  // of this view), a scrolling box inside it, and the page at its end, which does not move.
  const auto wheel = [&](double x, double y, double dy) {
    const json answered =
        cdp(shell, "Input.dispatchMouseEvent", {{"type", "mouseWheel"}, {"x", x}, {"y", y}, {"deltaX", 0}, {"deltaY", dy}});
    return json{{"answer", answered}, {"at", eval(shell, "[scrollY, document.getElementById('inner').scrollTop]")}};
  };
  const json page_wheel = wheel(300, 250, 300);
  eval(shell, "scrollTo(0, 0)");
  const json inner_wheel = wheel(300, 60, 100);
  eval(shell, "scrollTo(0, document.scrollingElement.scrollHeight)");
  const json bottom = eval(shell, "scrollY");
  check("wheels", {page_wheel, inner_wheel, wheel(300, 250, 300), bottom});
  const json pane_shot = cdp(shell, "Page.captureScreenshot", {{"format", "png"}});
  check("snapshot", pane_shot.contains("data") ? png_size(pane_shot["data"]) : pane_shot);
  check("unknown_method", cdp(shell, "Network.enable", json::object()));

  // The page's own navigations away from the web are refused: nothing loads and nothing is reported.
  eval(shell, "document.getElementById('away').click(), 0");
  eval(shell, "location.href = 'data:text/html,<p>x</p>', 0");
  // Nothing to wait for: a refused navigation sends no event. Had one loaded, later on it would show in the
  // page reports (nav_events) and in the history (back_state).
  check("after_refused", answer(d, "pane_browser_state"));
  check("refused_commands",
        {answer(d, "pane_browser_navigate", {{"url", "file:///etc/hostname"}}),
         answer(d, "pane_browser_navigate", {{"url", "javascript:alert(1)"}}),
         answer(d, "pane_browser_open",
                {{"url", "file:///etc/hostname"}, {"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}})});

  check("navigate", answer(d, "pane_browser_navigate", {{"url", two}}));
  check("loaded_two", wait_for_page(d, two));
  check("back", leave_running_script(shell, [&] { return answer(d, "pane_browser_history", {{"action", "back"}}); }));
  check("back_state", wait_for_page(d, one));
  check("forward", answer(d, "pane_browser_history", {{"action", "forward"}}));
  check("forward_state", wait_for_page(d, two));

  // A redirect to a file ends the pane's web process: the script running then and each call after are
  // answered that the page ended, until a navigation loads a page again.
  check("ended", leave_running_script(shell, [&] {
          answer(d, "pane_browser_navigate", {{"url", base + "/redir"}});
          json state;
          happenings.wait_until([&] {
            state = answer(d, "pane_browser_state");
            return state.contains("error");
          });
          return state;
        }));
  check("ended_eval", eval(shell, "1+1"));
  // The bar's Reload brings the page it showed back.
  check("reload_after_end", answer(d, "pane_browser_history", {{"action", "reload"}}));
  check("reload_after_end_state", wait_for_page(d, two));
  answer(d, "pane_browser_navigate", {{"url", base + "/redir"}});
  check("ended_again", happenings.wait_until([&] { return answer(d, "pane_browser_state").contains("error"); }));
  check("navigate_after_end", answer(d, "pane_browser_navigate", {{"url", two}}));
  check("after_end_state", wait_for_page(d, two));

  check("hide", answer(d, "pane_browser_visible", {{"visible", false}}));
  check("hidden_mapped",
        on_main(shell, [&] { return gtk_widget_get_mapped(GTK_WIDGET(shell.web_view(browser::kPaneLabel))) == TRUE; }));
  check("show", answer(d, "pane_browser_visible", {{"visible", true}}));
  check("shown_state",
        on_main(shell, [&] { return gtk_widget_get_mapped(GTK_WIDGET(shell.web_view(browser::kPaneLabel))) == TRUE; }));
  check("kept_page", answer(d, "pane_browser_state"));
  check("moved", answer(d, "pane_browser_bounds", {{"x", 5}, {"y", 6}, {"width", 200}, {"height", 100}}));
  wait_for_size(shell, 200, 100);
  const json moved_shot = cdp(shell, "Page.captureScreenshot", {{"format", "png"}});
  check("moved_snapshot", moved_shot.contains("data") ? png_size(moved_shot["data"]) : moved_shot);

  check("close", answer(d, "pane_browser_close"));
  check("closed_state", answer(d, "pane_browser_state"));
  check("nav_events", shell.events());
}

// Times `calls` round trips of `step` in microseconds: {median, p99}.
json timed(int calls, const std::function<void()>& step) {
  std::vector<double> us;
  for (int i = 0; i < calls; ++i) {
    const auto start = std::chrono::steady_clock::now();
    step();
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(us.begin(), us.end());
  return {{"median_us", us[us.size() / 2]}, {"p99_us", us[std::min(us.size() - 1, us.size() * 99 / 100)]}};
}

// Window "main" shown with the pane over all of it (800 x 600) on `url`, loaded and warmed up.
void open_bench_page(ProbeShell& shell, app::Dispatcher& d, const std::string& url) {
  shell.show_main_window();
  shell.focus_main_window();
  answer(d, "pane_browser_open", {{"url", url}, {"x", 0}, {"y", 0}, {"width", 800}, {"height", 600}});
  listen_to_windows(shell);
  wait_for_page(d, url);
  wait_for_size(shell, 800, 600);  // placed
  for (int i = 0; i < 20; ++i) eval(shell, "1+1");
}

void bench(ProbeShell& shell, app::Dispatcher& d, const std::string& base, int calls) {
  open_bench_page(shell, d, base + "/one");
  json result;
  result["evaluate"] = timed(calls, [&] {
    if (eval(shell, "1+1") != 2) std::exit(5);
  });
  // A click counts once the page's handler has run.
  int expected = 0;
  result["click"] = timed(calls, [&] {
    ++expected;
    click_at(shell, 80, 50);
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (eval(shell, "window.clicks") != expected) {
      if (std::chrono::steady_clock::now() > give_up) std::exit(6);  // the click never reached the page
    }
  });
  std::printf("BENCH %s\n", util::dump_compact(result).c_str());
  std::fflush(stdout);
}

// The agent's read and click on the shop page, each through its tool arm as a model's call runs it. A click
// counts once the page shows it ("clicked N" in #status).
void bench_actions(ProbeShell& shell, app::Dispatcher& d, const std::string& url, int calls) {
  open_bench_page(shell, d, url);
  tools::ExternalArms arms;
  browser::add_browser_tool_arms(arms);
  tools::ToolContext context;
  context.shell = &shell;
  const auto run = [&](const char* tool, const json& arguments) {
    try {
      return arms.at(tool)(context, arguments);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s failed: %s\n", tool, e.what());
      std::exit(5);
    }
  };
  json read;
  for (int i = 0; i < 5; ++i) read = run("browser_read", json::object());  // warm-up
  json result;
  result["read"] = timed(calls, [&] { read = run("browser_read", json::object()); });
  result["read_answer"] = {{"text_chars", read.value("text", "").size()},
                           {"elements", read.contains("elements") ? read["elements"].size() : 0}};
  int clicks = 0;
  const auto click = [&] {
    run("browser_click", {{"text", "Count me"}});
    const json shown = "clicked " + std::to_string(++clicks);
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (eval(shell, "document.getElementById('status').textContent") != shown) {
      if (std::chrono::steady_clock::now() > give_up) std::exit(6);  // the click never reached the page
    }
  };
  click();  // warm-up
  result["click"] = timed(calls, click);
  std::printf("BENCH %s\n", util::dump_compact(result).c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const int calls = argc > 2 ? std::atoi(argv[2]) : 1000;
  const std::string base = "http://127.0.0.1:" + std::to_string(start_page_server());
  if (mode == "--serve-page") {
    std::printf("PAGE %s/one\n", base.c_str());
    std::fflush(stdout);
    std::getchar();  // until standard input closes
    return 0;
  }
  if (!gtk_init_check(&argc, &argv)) return 3;
  platform::GtkShellOptions options;
  options.assets = {[](std::string_view key) -> std::optional<std::string> {
                      if (key != "/index.html") return std::nullopt;
                      return std::string("<!doctype html><html><head><title>app</title></head><body>app</body></html>");
                    },
                    [](std::string_view) { return std::vector<std::string>{}; }};
  static ProbeShell shell(std::move(options));
  shell.create_main_window([](const std::string&, json, app::Reply reply) { reply(false, "no commands here"); });
  static app::Dispatcher dispatcher(std::make_shared<app::AppState>(core::settings_defaults(), std::nullopt), shell);
  browser::register_browser_commands(
      dispatcher, std::make_shared<browser::PaneService>(browser::PaneService{shell, dispatcher}));
  const std::string url = argc > 3 ? argv[3] : "";
  std::thread([mode, calls, base, url] {
    if (mode == "--bench")
      bench(shell, dispatcher, base, calls);
    else if (mode == "--bench-actions")
      bench_actions(shell, dispatcher, url, calls);
    else
      road(shell, dispatcher, base);
    std::printf("DONE\n");
    std::fflush(stdout);
    std::_Exit(0);
  }).detach();
  g_timeout_add_seconds(
      mode.starts_with("--bench") ? 600 : 90, [](gpointer) -> gboolean { std::_Exit(2); }, nullptr);
  gtk_main();
  return 2;
}
